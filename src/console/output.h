#pragma once
// Standard output, line-buffered: text is kept until a line break arrives
// (or `flush_stdout` is called), then written in one piece.
//
// When standard output cannot be written any more (a pipe whose reader has
// gone, a full disk) the program stops: "failed printing to stdout: " and the
// system's error on standard error, exit status 101. A process without a
// standard output handle drops the text and goes on.

#include <string_view>

namespace vlk::console {

/// Appends text to standard output; complete lines are written at once.
void print(std::string_view text);

/// `print(text)` followed by a line break.
void print_line(std::string_view text = {});

/// Writes whatever is buffered (used after a prompt that has no line break).
void flush_stdout();

}  // namespace vlk::console
