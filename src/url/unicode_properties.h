#pragma once
// The character properties that the IDNA validity rules read: Bidi_Class,
// Joining_Type and whether a code point is a mark (General_Category M).
// Compiled-in tables of the Unicode version of the IDNA mapping; any code
// point up to U+10FFFF may be asked, larger values are not.

#include <cstdint>

namespace vlk::url {

// The order matches the generated tables.
enum class BidiClass : uint8_t {
  L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};

// U: non-joining (also every code point the data does not list).
enum class JoiningType : uint8_t { U, D, L, R, T, C };

BidiClass bidi_class(char32_t code_point);
JoiningType joining_type(char32_t code_point);
bool is_mark(char32_t code_point);

}  // namespace vlk::url
