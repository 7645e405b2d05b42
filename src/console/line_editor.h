#pragma once
// The lines that the user types in the chat. When standard input is a
// terminal that takes escape sequences (TERM is not "dumb"), each line is
// edited in place, with a history of the lines sent in this session and
// pasted blocks kept whole (see platform/line_editor.h), whether standard
// output is that terminal or a pipe or a file. The terminal is taken as soon
// as the reader is made, so keys typed at any time after that (while a
// prompt is printed, while a reply is awaited) are not echoed but wait for
// the next line, which shows them. Otherwise, and when no editor can be
// opened, lines are read as `read_line` reads them, byte for byte.
//
// With an editor, and only then, the history is also kept between sessions
// when VELKARO_HISTORY asks for it (see saved_history.h): loaded when the
// reader is made, each sent line appended as it is sent. Piped or file
// input never touches the history file.
//
//   console::TypedLines input;   // before anything is awaited
//   auto line = input.prompt_and_read(prompt);

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::platform {
class LineEditor;
}

namespace vlk::console {

class SavedHistory;

class TypedLines {
 public:
  /// Decides how lines are read; on a terminal, opens the editor, which
  /// takes the terminal until this reader is destroyed.
  TypedLines();
  ~TypedLines();
  TypedLines(const TypedLines&) = delete;
  TypedLines& operator=(const TypedLines&) = delete;

  /// Prints `prompt` (escape sequences included, no line break) on standard
  /// output and flushes it, then reads the next line, as `read_line` returns
  /// it: with its line break, or nothing at the end of input. A prompt that
  /// cannot be written fails with the system's error, before any reading.
  Result<std::optional<std::string>> prompt_and_read(std::string_view prompt);

  /// Adds a line that was sent (the text of the line read last) to the
  /// history, and to the saved history when there is one and the line is
  /// worth saving (nothing without an editor).
  void add_to_history(std::string_view line);

 private:
  std::unique_ptr<platform::LineEditor> editor_;
  std::unique_ptr<SavedHistory> saved_;
  std::string last_typed_;  // the line read last, as typed
};

}  // namespace vlk::console
