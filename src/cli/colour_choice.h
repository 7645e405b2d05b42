#pragma once
// Whether the parser's own output (help on standard output, errors on
// standard error) is written with colour. The rule, in order:
//   NO_COLOR set and not empty        -> no colour
//   CLICOLOR_FORCE set and not empty  -> colour
//   CLICOLOR is "0"                   -> no colour
//   otherwise colour exactly when the stream is a terminal and TERM is not
//   "dumb" (unset counts as not "dumb"), or CLICOLOR is set, or CI is set.
// Nothing here can fail.

#include <optional>
#include <string>

namespace vlk::cli {

/// The environment variables the rule reads; absent means unset.
struct ColourEnvironment {
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor_force;
  std::optional<std::string> clicolor;
  std::optional<std::string> term;
  std::optional<std::string> ci;
};

/// The rule itself.
bool parser_output_coloured(const ColourEnvironment& environment, bool stream_is_terminal);

/// The variables of the running process, read as raw bytes.
ColourEnvironment process_colour_environment();

}  // namespace vlk::cli
