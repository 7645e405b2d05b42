#include "platform/utf16.h"

#include <cstdint>

#include "base/utf8.h"

namespace vlk::platform {

namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Converts `text`; a lone surrogate is written in its three-byte form and
// counted in `lone_surrogates`.
std::string convert_from_utf16(std::u16string_view text, size_t& lone_surrogates) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      utf8::append(out, 0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (uint32_t{text[i + 1]} - 0xDC00));
      ++i;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) ++lone_surrogates;
    utf8::append(out, unit);
  }
  return out;
}

// The code point of the well-formed sequence at the start of `bytes`.
uint32_t decode_sequence(const uint8_t* bytes, size_t length) {
  switch (length) {
    case 1: return bytes[0];
    case 2: return (uint32_t{bytes[0]} & 0x1F) << 6 | (bytes[1] & 0x3F);
    case 3: return (uint32_t{bytes[0]} & 0x0F) << 12 | (uint32_t{bytes[1]} & 0x3F) << 6 | (bytes[2] & 0x3F);
    default:
      return (uint32_t{bytes[0]} & 0x07) << 18 | (uint32_t{bytes[1]} & 0x3F) << 12 | (uint32_t{bytes[2]} & 0x3F) << 6 |
             (bytes[3] & 0x3F);
  }
}

size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

void append_utf16(std::u16string& out, uint32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
    return;
  }
  code_point -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

// Converts the start of `text` and returns how many bytes were used. With
// `keep_incomplete_end`, a malformed sequence that reaches the very end of
// `text` and could still be completed by further bytes is left unconverted.
size_t convert_to_utf16(std::string_view text, std::u16string& out, bool keep_incomplete_end) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const size_t valid = utf8::valid_prefix_length(rest);
    size_t k = 0;
    while (k < valid) {
      const size_t length = sequence_length(bytes[i + k]);
      append_utf16(out, decode_sequence(bytes + i + k, length));
      k += length;
    }
    i += valid;
    if (i == text.size()) break;
    const size_t malformed = utf8::malformed_prefix_length(text.substr(i));
    const bool reaches_end = i + malformed == text.size();
    if (keep_incomplete_end && reaches_end && malformed < sequence_length(bytes[i]) && bytes[i] >= 0xC2 &&
        bytes[i] <= 0xF4) {
      break;
    }
    out.push_back(u'\uFFFD');
    i += malformed;
  }
  return i;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  size_t lone_surrogates = 0;
  std::string out = convert_from_utf16(text, lone_surrogates);
  if (lone_surrogates != 0) return std::nullopt;
  return out;
}

std::string utf16_to_wtf8(std::u16string_view text) {
  size_t lone_surrogates = 0;
  return convert_from_utf16(text, lone_surrogates);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  convert_to_utf16(text, out, false);
  return out;
}

std::u16string Utf8ToUtf16Stream::convert(std::string_view piece) {
  std::string joined;
  if (!kept_back_.empty()) {
    joined = kept_back_;
    joined.append(piece);
    piece = joined;
  }
  std::u16string out;
  out.reserve(piece.size());
  const size_t used = convert_to_utf16(piece, out, true);
  kept_back_.assign(piece.substr(used));
  return out;
}

}  // namespace vlk::platform
