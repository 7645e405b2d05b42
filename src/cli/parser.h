#pragma once
// The command-line parser as a pure function: words in, either a `Cli` or the
// text to print (help, version or an error) with its stream and exit status.
// It reads nothing from the process and writes nothing; `Cli::parse` does
// that around it. It never fails in any other way.
//
// Rules: at the top level a word is -h/--help, -V/--version, a subcommand
// name, or an error. Within a subcommand, options and positionals come in any
// order; an option's value is the next word (unless that begins with a hyphen;
// a lone "-" is a value), follows "=", or is attached to the short form
// (-mhello). "--" makes every later word a positional. An option may be
// given once. -h/--help prints the subcommand's help unless an earlier word
// was already in error. Every argument must be valid UTF-8.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "cli/rich_text.h"

namespace vlk::cli {

enum class OutputStream { standard_output, standard_error };

/// What the parser prints instead of returning a `Cli`.
struct ParserMessage {
  RichText text;
  OutputStream stream;
  int exit_status;  // 0 for help and version, 2 for errors
};

using ParseOutcome = std::variant<Cli, ParserMessage>;

/// Parses the whole command line, program name first. `executable_path` is
/// only used, for the program name, when `words` is empty.
ParseOutcome parse_words(const std::vector<std::string>& words, std::string_view executable_path = {});

}  // namespace vlk::cli
