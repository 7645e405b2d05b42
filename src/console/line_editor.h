#pragma once
// The lines that the user types in the chat. When standard input and output
// are both a terminal that takes escape sequences (TERM is not "dumb"), each
// line is edited in place, with a history of the lines sent in this session
// (see platform/line_editor.h); the editor is opened by the first read.
// Otherwise, and when no editor can be opened, lines are read as `read_line`
// reads them, byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::console {

/// The next typed line, as `read_line` returns it: with its line break, or
/// nothing at the end of input. The caller has already printed and flushed
/// `prompt`, escape sequences included; the editor redraws it as needed.
Result<std::optional<std::string>> read_line_after(std::string_view prompt);

/// Adds a line that was sent to the history (nothing without an editor).
void add_to_history(std::string_view line);

}  // namespace vlk::console
