#include "console/display_width.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace vlk::console {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "console/display_width_tables.inc"

template <size_t size>
bool in_ranges(const CodePointRange (&ranges)[size], char32_t code_point) {
  const auto* after = std::upper_bound(std::begin(ranges), std::end(ranges), code_point,
                                       [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(ranges) && code_point <= (after - 1)->last;
}

// The length of the UTF-8 sequence that `lead` starts, when well-formed.
size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

int code_point_width(char32_t code_point) {
  // Control characters move the cursor or do nothing; they are not drawn.
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) return 0;
  if (code_point < 0xAD) return 1;  // the rest of ASCII and Latin-1 up to the soft hyphen
  if (in_ranges(kZeroWidthRanges, code_point)) return 0;
  if (in_ranges(kDoubleWidthRanges, code_point)) return 2;
  return 1;
}

CharacterWidth first_character_width(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text.front());
  const size_t length = sequence_length(lead);
  if (length > text.size() || utf8::valid_prefix_length(text.substr(0, length)) != length) {
    return {utf8::malformed_prefix_length(text), 1};  // shown as U+FFFD, one column
  }
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
  return {length, code_point_width(code_point)};
}

size_t text_width(std::string_view text) {
  size_t columns = 0;
  while (!text.empty()) {
    const CharacterWidth character = first_character_width(text);
    columns += static_cast<size_t>(character.columns);
    text.remove_prefix(character.length);
  }
  return columns;
}

}  // namespace vlk::console
