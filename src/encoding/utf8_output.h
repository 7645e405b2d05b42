#pragma once
// Appending code points to a UTF-8 string; shared by the decoders of this folder.
// The caller passes Unicode scalar values only (no surrogates, nothing above U+10FFFF).

#include <string>

#include "base/utf8.h"

namespace vlk::encoding {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline void append_utf8(std::string& out, char32_t code_point) { utf8::append(out, code_point); }

}  // namespace vlk::encoding
