#include "console/styled_text.h"

#include "console/output.h"
#include "platform/terminal.h"

namespace vlk::console {

std::string StyledText::render(bool colour_on) const {
  if (!colour_on || code_ == 0) return text_;
  std::string opening = "\x1b[" + std::to_string(code_) + "m";
  std::string out;
  out.reserve(text_.size() + 2 * opening.size() + kResetSequence.size());
  out.append(opening);
  size_t start = 0;
  while (true) {
    size_t found = text_.find(kResetSequence, start);
    if (found == std::string::npos) break;
    out.append(text_, start, found + kResetSequence.size() - start);
    out.append(opening);
    start = found + kResetSequence.size();
  }
  out.append(text_, start);
  out.append(kResetSequence);
  return out;
}

std::string StyledText::render() const { return render(styled_output_enabled()); }

bool decide_colour(const std::optional<std::string>& clicolor_force, const std::optional<std::string>& no_color,
                   const std::optional<std::string>& clicolor, bool stdout_is_terminal) {
  if (clicolor_force && *clicolor_force != "0") return true;
  if (no_color) return false;
  if (clicolor && *clicolor == "0") return false;
  return stdout_is_terminal;
}

bool colour_enabled() {
  static const bool enabled = [] {
    // environment_variable() treats values that are not valid UTF-8 as not set.
    using platform::environment_variable;
    return decide_colour(environment_variable("CLICOLOR_FORCE"), environment_variable("NO_COLOR"),
                         environment_variable("CLICOLOR"),
                         platform::is_terminal(platform::Stream::output));
  }();
  return enabled;
}

bool styled_output_enabled() {
  static const bool enabled =
      colour_enabled() && platform::prepare_for_escape_sequences(platform::Stream::output);
  return enabled;
}

void print(const StyledText& piece) { print(std::string_view(piece.render())); }

}  // namespace vlk::console
