#pragma once
// The parser's error messages for malformed command lines. An error is
// rendered as "error: " and the message, then the tips ("  tip: ..."), then
// "Usage: " and a usage line, then "For more information, try '--help'.",
// each block after an empty line. Nothing here can fail.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.h"
#include "cli/rich_text.h"

namespace vlk::cli {

struct ParseError {
  RichText message;
  std::vector<RichText> tips;
  std::optional<RichText> usage;  // the usage line, without "Usage: "
};

/// The complete text written to standard error, ending with a line break.
RichText render_error(const ParseError& error);

/// A plain word where a subcommand is expected; `similar` is least similar first.
ParseError unrecognized_subcommand(std::string_view word, const std::vector<std::string>& similar,
                                   RichText usage);

/// An unknown hyphen word or a surplus positional. `similar_option` is the
/// suggested long option ("--message"); `offer_escape` adds the tip on
/// passing the word after "--".
ParseError unexpected_argument(std::string_view word, std::optional<std::string> similar_option,
                               bool offer_escape, RichText usage);

/// Required positionals missing after the last word.
ParseError missing_arguments(const std::vector<std::string_view>& value_names, RichText usage);

/// An option without its value.
ParseError missing_value(const OptionDefinition& option);

/// An option given a second time.
ParseError repeated_option(const OptionDefinition& option, RichText usage);

/// A subcommand name after "--" at the top level.
ParseError subcommand_after_escape(std::string_view name, RichText usage);

/// An argument that is not valid UTF-8.
ParseError invalid_utf8(RichText usage);

/// A value attached to a flag that takes none ("--help=x").
ParseError unexpected_value(std::string_view value, const OptionDefinition& flag, RichText usage);

/// "--message <MESSAGE>" or "--help": how an option is named in messages.
std::string option_display(const OptionDefinition& option);

}  // namespace vlk::cli
