#include "console/line_editor.h"

#include "console/input.h"
#include "console/output.h"
#include "platform/line_editor.h"
#include "platform/terminal.h"

namespace vlk::console {

TypedLines::TypedLines() {
  // Standard output does not matter: an editor draws on the terminal
  // itself when the output goes elsewhere.
  if (!platform::is_terminal(platform::Stream::input)) return;
  auto term = platform::environment_variable("TERM");
  if (term && *term == "dumb") return;
  auto opened = platform::LineEditor::open();
  // Without an editor the lines are read plainly, as on any other input.
  if (opened) editor_ = std::move(*opened);
}

TypedLines::~TypedLines() = default;

Result<std::optional<std::string>> TypedLines::prompt_and_read(std::string_view prompt) {
  print(prompt);
  if (auto flushed = try_flush_stdout(); !flushed) return std::move(flushed).error();
  if (editor_) return editor_->read_line(prompt);
  return read_line();
}

void TypedLines::add_to_history(std::string_view line) {
  if (editor_) editor_->add_history(line);
}

}  // namespace vlk::console
