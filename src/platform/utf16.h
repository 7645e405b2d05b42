#pragma once
// Conversions between UTF-16, the Windows API's text, and UTF-8, the text of
// the rest of the program. Pure functions with no system calls, so that they
// are compiled and tested on every platform.

#include <optional>
#include <string>
#include <string_view>

namespace vlk::platform {

/// Strict conversion: nothing when `text` holds a surrogate without its pair.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

/// Lossless conversion: a surrogate without its pair becomes its own
/// three-byte form (ED A0 80 to ED BF BF), which is not valid UTF-8, so that
/// whoever checks the result finds text that was not valid Unicode.
std::string utf16_to_wtf8(std::u16string_view text);

/// Conversion of UTF-8 into UTF-16; each malformed sequence (its maximal
/// subpart) becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

/// UTF-8 to UTF-16 for text that arrives in pieces: a sequence cut at the end
/// of one piece is kept back and completed by the next, so that it is never
/// shown as two U+FFFD.
class Utf8ToUtf16Stream {
 public:
  /// The UTF-16 of everything up to the last complete sequence of
  /// what was kept back followed by `piece`.
  std::u16string convert(std::string_view piece);

  /// The bytes kept back for the next piece (at most three).
  const std::string& kept_back() const { return kept_back_; }

 private:
  std::string kept_back_;
};

}  // namespace vlk::platform
