#pragma once
// The parser's texts for people who asked: help screens, usage lines and the
// version line, all derived from the grammar definition. Nothing here can fail.
//
// A help screen is the description, an empty line, "Usage: " and the usage
// line, then the sections "Commands:", "Arguments:", "Options:" that apply,
// separated by empty lines. In each section the help texts start in one
// column: two spaces past the longest name field of that section.

#include <string_view>
#include <vector>

#include "cli/grammar.h"
#include "cli/rich_text.h"

namespace vlk::cli {

/// A positional argument as help shows it: "<PROMPT>", or "[COMMAND]..."
/// for a repeatable one.
std::string positional_field(const PositionalDefinition& positional);

/// "vlk" for the program, "vlk chat" for a subcommand (program name first).
std::string usage_name(const CommandDefinition& command, std::string_view program_name);

/// The usage line of a help screen: "vlk build [OPTIONS] <PROMPT>",
/// "vlk [COMMAND]", "vlk help [COMMAND]...".
RichText usage_line(const CommandDefinition& command, std::string_view program_name);

/// The narrowed usage line of some errors: the usage name, then each given
/// option in its long form with its value name ("--output <OUTPUT>"), then
/// every positional as "<NAME>".
RichText narrowed_usage_line(const CommandDefinition& command, std::string_view program_name,
                             const std::vector<const OptionDefinition*>& given_options);

/// The full help screen, ending with one line break.
RichText help_screen(const CommandDefinition& command, std::string_view program_name);

/// "vlk 1.0.0" and a line break, unstyled.
RichText version_line();

}  // namespace vlk::cli
