#include "encoding/content_type.h"

#include "base/text.h"

namespace vlk::encoding {
namespace {

bool is_http_whitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Tab, space to tilde, and every byte from 0x80 up: header bytes stand for the code
// points U+0000 to U+00FF, and U+0080 to U+00FF are allowed in quoted strings.
bool is_quoted_string_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80;
}

bool is_quoted_string_value(std::string_view text) {
  for (char c : text) {
    if (!is_quoted_string_char(c)) return false;
  }
  return true;
}

// Reads an HTTP quoted string starting at the opening quote at `position`:
// backslash escapes the next character, a missing closing quote ends the value
// at the end of the input. Leaves `position` after the closing quote.
std::string collect_quoted_string(std::string_view input, size_t& position) {
  std::string value;
  ++position;  // the opening quote
  while (position < input.size()) {
    const char c = input[position++];
    if (c == '"') break;
    if (c == '\\') {
      if (position >= input.size()) {
        value += '\\';
        break;
      }
      value += input[position++];
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::optional<std::string> charset_parameter(std::string_view input) {
  while (!input.empty() && is_http_whitespace(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_http_whitespace(input.back())) input.remove_suffix(1);

  // type "/" subtype, both tokens; anything else is not a MIME type at all.
  size_t position = input.find('/');
  if (position == std::string_view::npos || !text::is_http_token(input.substr(0, position))) return std::nullopt;
  ++position;
  const size_t subtype_end = std::min(input.find(';', position), input.size());
  std::string_view subtype = input.substr(position, subtype_end - position);
  while (!subtype.empty() && is_http_whitespace(subtype.back())) subtype.remove_suffix(1);
  if (!text::is_http_token(subtype)) return std::nullopt;
  position = subtype_end;

  while (position < input.size()) {
    ++position;  // the ";" that ends the previous part
    while (position < input.size() && is_http_whitespace(input[position])) ++position;

    const size_t name_end = std::min(input.find_first_of(";=", position), input.size());
    const std::string_view name = input.substr(position, name_end - position);
    position = name_end;
    if (position < input.size() && input[position] == ';') continue;
    if (position >= input.size()) break;
    ++position;  // the "="

    std::string value;
    if (position < input.size() && input[position] == '"') {
      value = collect_quoted_string(input, position);
      // Whatever follows the closing quote up to the next ";" is ignored.
      position = std::min(input.find(';', position), input.size());
    } else {
      const size_t value_end = std::min(input.find(';', position), input.size());
      std::string_view raw = input.substr(position, value_end - position);
      while (!raw.empty() && is_http_whitespace(raw.back())) raw.remove_suffix(1);
      position = value_end;
      if (raw.empty()) continue;
      value = std::string(raw);
    }

    // The first valid charset parameter wins; invalid ones are skipped.
    if (text::is_http_token(name) && is_quoted_string_value(value) && text::equals_ascii_case_insensitive(name, "charset")) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace vlk::encoding
