#include "console/line_editor.h"

#include "console/input.h"
#include "console/output.h"
#include "console/saved_history.h"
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
  // The saved history's warnings: one line each on standard error.
  const auto warn = [](std::string_view warning) {
    platform::write_all(platform::Stream::error, std::string(warning) + "\n");
  };
  // Without an editor the lines are read plainly, as on any other input,
  // and no history is saved.
  if (!opened) {
    SavedHistory::report_unavailable(opened.error(), warn);
    return;
  }
  editor_ = std::move(*opened);
  saved_ = SavedHistory::from_environment(warn);
  if (saved_) {
    for (const std::string& entry : saved_->loaded()) editor_->add_history(entry);
  }
}

TypedLines::~TypedLines() = default;

Result<std::optional<std::string>> TypedLines::prompt_and_read(std::string_view prompt) {
  print(prompt);
  if (auto flushed = try_flush_stdout(); !flushed) return std::move(flushed).error();
  if (!editor_) return read_line();
  auto line = editor_->read_line(prompt);
  if (line && *line) last_typed_ = **line;
  return line;
}

void TypedLines::add_to_history(std::string_view line) {
  if (!editor_) return;
  editor_->add_history(line);
  if (saved_) saved_->save(last_typed_, line);
}

}  // namespace vlk::console
