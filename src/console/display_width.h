#pragma once
// The number of terminal columns that text takes, for drawing in place (the
// wait spinner pads its frame and counts its rows with it). Each code point
// counts on its own: 2 for East_Asian_Width W and F (CJK, most emoji), 0 for
// combining marks (Mn, Me), format characters (Cf), U+200B..U+200F and
// control characters, 1 for everything else. The tables are generated from
// the Unicode data files by generate_display_width.py and are constant data.
// Sequences that a terminal may draw as one glyph (emoji joined with U+200D,
// a letter followed by U+FE0F) count as the sum of their code points.
// Never fails: a malformed UTF-8 sequence counts as the U+FFFD shown for it.

#include <cstddef>
#include <string_view>

namespace vlk::console {

/// Columns that `code_point` takes: 0, 1 or 2.
int code_point_width(char32_t code_point);

/// The first character of non-empty UTF-8 `text`: its length in bytes and
/// its columns. A malformed sequence (its maximal subpart) is one U+FFFD.
struct CharacterWidth {
  size_t length;
  int columns;
};
CharacterWidth first_character_width(std::string_view text);

/// Columns that UTF-8 `text` takes: the sum over its characters.
size_t text_width(std::string_view text);

}  // namespace vlk::console
