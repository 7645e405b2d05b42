#pragma once
// In-place editing of the lines typed on a terminal: cursor movement,
// deletion and word motion on UTF-8 text, lines wider than the terminal, and
// a history of this session's lines, kept in memory only.
//
// On Linux this is libedit, opened at run time by the first editor so that
// no other command pays for loading it. On Windows the console's own line
// input already edits and keeps a history: there is no editor there.
//
// While a line is being edited the terminal is in the editor's mode; before
// `read_line` returns, and before the process ends by a signal that arrives
// meanwhile (Ctrl+C, SIGTERM, SIGHUP, SIGQUIT), the terminal settings are
// put back as they were when the editor was opened. The signal then ends the
// process as it would have without the editor.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::platform {

class LineEditor {
 public:
  /// An editor on standard input and output, which the caller has found to
  /// be a terminal that takes escape sequences. Fails when the editing
  /// library cannot be loaded or cannot drive this terminal, when no UTF-8
  /// character type is available, and always on Windows.
  static Result<std::unique_ptr<LineEditor>> open();

  virtual ~LineEditor() = default;

  /// Reads one line. The caller has already written and flushed `prompt`
  /// at the start of a line; the editor shows it again as it redraws (escape
  /// sequences in it take no columns). Returns the line with a line break at
  /// its end, or nothing when the user ends the input (Ctrl+D on an empty
  /// line). Fails with "stream did not contain valid UTF-8" for bytes that
  /// are not UTF-8, or with the system's error for a failed read.
  virtual Result<std::optional<std::string>> read_line(std::string_view prompt) = 0;

  /// Adds a line to the history that Up, Down and Ctrl+R walk through. The
  /// same line twice in a row is kept once.
  virtual void add_history(std::string_view line) = 0;
};

}  // namespace vlk::platform
