#include "cli/colour_choice.h"

#include "platform/terminal.h"

namespace vlk::cli {

namespace {

bool set_and_not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Read without UTF-8 validation: a variable whose value is not valid UTF-8
// still counts as set.
std::optional<std::string> raw_variable(const char* name) { return platform::raw_environment_variable(name); }

}  // namespace

bool parser_output_coloured(const ColourEnvironment& environment, bool stream_is_terminal) {
  if (set_and_not_empty(environment.no_color)) return false;
  if (set_and_not_empty(environment.clicolor_force)) return true;
  if (environment.clicolor && *environment.clicolor == "0") return false;
  if (!stream_is_terminal) return false;
  const bool term_is_dumb = environment.term && *environment.term == "dumb";
  return !term_is_dumb || environment.clicolor.has_value() || environment.ci.has_value();
}

ColourEnvironment process_colour_environment() {
  return ColourEnvironment{raw_variable("NO_COLOR"), raw_variable("CLICOLOR_FORCE"), raw_variable("CLICOLOR"),
                           raw_variable("TERM"), raw_variable("CI")};
}

}  // namespace vlk::cli
