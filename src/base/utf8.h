#pragma once
// UTF-8 validation (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF) and encoding.

#include <cstddef>
#include <string>
#include <string_view>

namespace vlk::utf8 {

/// True when `text` is well-formed UTF-8.
bool is_valid(std::string_view text);

/// Length of the longest well-formed prefix of `text`.
size_t valid_prefix_length(std::string_view text);

/// For `text` that starts with a malformed sequence: its length, the lead
/// byte and the continuation bytes it could still take (the "maximal
/// subpart" that one U+FFFD replaces). At least 1 for non-empty `text`.
size_t malformed_prefix_length(std::string_view text);

/// The code point that starts at `text[at]` of well-formed UTF-8; `at` moves
/// past it.
inline char32_t next_code_point(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  at += length;
  return code_point;
}

/// Appends `code_point` (at most U+10FFFF) encoded in UTF-8. A surrogate code
/// point gets the three-byte form, which is not well-formed UTF-8: callers
/// that may hold one use that to have it reported as invalid later.
inline void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace vlk::utf8
