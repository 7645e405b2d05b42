#include "json/text_output.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vlk::json {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// 0: copy unchanged; otherwise the letter of a two-character escape, or 'u'.
constexpr char escape_letter(unsigned char byte) {
  switch (byte) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return byte < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  char letter[256];
  constexpr EscapeTable() : letter() {
    for (int byte = 0; byte < 256; ++byte) letter[byte] = escape_letter(static_cast<unsigned char>(byte));
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char letter = kEscapes.letter[static_cast<unsigned char>(text[i])];
    if (letter == 0) continue;
    out.append(text.data() + run_start, i - run_start);
    out.push_back('\\');
    out.push_back(letter);
    if (letter == 'u') {
      auto byte = static_cast<unsigned char>(text[i]);
      out.append("00");
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0xF]);
    }
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";

  // Shortest round-trip digits in scientific form: d.ddddde±x.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  (void)ec;
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  size_t e_position = scientific.find('e');
  std::string digits(1, scientific[0]);
  if (e_position > 1) digits.append(scientific.substr(2, e_position - 2));
  int exponent10 = 0;
  std::from_chars(scientific.data() + e_position + 1 + (scientific[e_position + 1] == '+'),
                  scientific.data() + scientific.size(), exponent10);

  // value = digits × 10^k, and 10^(point-1) <= value < 10^point.
  const int length = static_cast<int>(digits.size());
  const int point = exponent10 + 1;
  const int k = point - length;
  if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

namespace {

// Characters shown as \u{hex} in messages: controls, separators other than the
// plain space, format characters, combining marks that would attach to the
// quote, private use and non-characters. A compact table of the common ranges.
bool shown_as_code(uint32_t code_point) {
  struct Range { uint32_t first, last; };
  static constexpr Range kRanges[] = {
      {0x00, 0x1F},       {0x7F, 0xA0},       {0xAD, 0xAD},       {0x300, 0x36F},
      {0x483, 0x489},     {0x591, 0x5BD},     {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x20D0, 0x20F0},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
      {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},
      {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  for (const Range& range : kRanges) {
    if (code_point < range.first) return false;
    if (code_point <= range.last) return true;
  }
  return false;
}

}  // namespace

std::string quote_for_message(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    uint32_t code_point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    switch (code_point) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (shown_as_code(code_point)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code_point));
          out += buffer;
        } else {
          out.append(text.data() + i, length);
        }
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

}  // namespace vlk::json
