#pragma once
// Unicode Normalization Form C (canonical decomposition, canonical ordering,
// canonical composition), from compiled-in tables of the Unicode version of
// the IDNA mapping; Hangul syllables by arithmetic. Code points must not
// exceed U+10FFFF. Nothing here fails.

#include <cstdint>
#include <string>
#include <string_view>

namespace vlk::url {

/// Canonical_Combining_Class of `code_point` (0 for a starter).
uint8_t canonical_combining_class(char32_t code_point);

/// `text` in NFC.
std::u32string to_nfc(std::u32string_view text);

/// Whether `text` is already in NFC (the quick check first, the full
/// normalization only for the characters it cannot settle).
bool is_nfc(std::u32string_view text);

}  // namespace vlk::url
