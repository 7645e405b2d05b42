#pragma once
// A small model of a terminal screen for checking what the spinner leaves
// behind: it interprets printable text, CR, LF, and the sequences ESC[nA,
// ESC[2K and ESC[...m (colours, ignored). Any other sequence is recorded as
// an error. Wrapping is deferred until the next character after the last
// column, as common terminal emulators do. Widths follow the terminal's own
// short list, not vlk's tables: CJK, Hangul, fullwidth forms and the emoji
// blocks take two cells (one that does not fit in the last column goes to the
// next row), combining marks, variation selectors and U+200B..U+200F join the
// cell before them, everything else takes one cell.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vlk::testing {

class VirtualScreen {
 public:
  explicit VirtualScreen(size_t width) : width_(width) {}

  void feed(std::string_view bytes);

  /// Row `index` as shown, trailing blanks kept; a wide character's second
  /// cell adds nothing, a blank left at the end of a row by a wide character
  /// that went on to the next row is a space.
  std::string row(size_t index) const;
  /// Row `index` without its trailing blanks.
  std::string trimmed_row(size_t index) const;
  size_t row_count() const { return cells_.size(); }

  size_t cursor_row() const { return row_; }
  size_t cursor_column() const { return column_; }
  /// True when the cursor sits on the last column after writing there.
  bool wrap_pending() const { return wrap_pending_; }

  /// Sequences the model does not know; empty when all were understood.
  const std::vector<std::string>& unknown_sequences() const { return unknown_; }

 private:
  void ensure_row(size_t index);
  void put(std::string glyph, int columns);
  size_t handle_escape(std::string_view bytes, size_t at);

  size_t width_;
  std::vector<std::vector<std::string>> cells_;
  size_t row_ = 0;
  size_t column_ = 0;
  bool wrap_pending_ = false;
  std::vector<std::string> unknown_;
};

}  // namespace vlk::testing
