#include "console/line_editor.h"

#include <memory>

#include "console/input.h"
#include "platform/line_editor.h"
#include "platform/terminal.h"

namespace vlk::console {

namespace {

// The process's editor, or null: decided at the first typed line, then kept
// (and never closed: it lives as long as the session that reads with it).
platform::LineEditor* editor() {
  static platform::LineEditor* const chosen = []() -> platform::LineEditor* {
    using platform::Stream;
    if (!platform::is_terminal(Stream::input) || !platform::is_terminal(Stream::output)) return nullptr;
    auto term = platform::environment_variable("TERM");
    if (term && *term == "dumb") return nullptr;
    auto opened = platform::LineEditor::open();
    // Without an editor the lines are read plainly, as on any other input.
    if (!opened) return nullptr;
    return opened->release();
  }();
  return chosen;
}

}  // namespace

Result<std::optional<std::string>> read_line_after(std::string_view prompt) {
  if (platform::LineEditor* line_editor = editor()) return line_editor->read_line(prompt);
  return read_line();
}

void add_to_history(std::string_view line) {
  if (platform::LineEditor* line_editor = editor()) line_editor->add_history(line);
}

}  // namespace vlk::console
