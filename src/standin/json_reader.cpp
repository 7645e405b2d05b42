#include "standin/json_reader.h"

#include <cstdint>

#include "base/utf8.h"

namespace vlk::standin {

const JsonValue* JsonValue::member(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

constexpr int kMaxDepth = 512;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<JsonValue> read_document() {
    skip_whitespace();
    auto value = read_value(0);
    if (!value) return value;
    skip_whitespace();
    if (position_ != text_.size()) return fail("trailing characters");
    return value;
  }

 private:
  Error fail(std::string what) const {
    return Error(what + " at byte " + std::to_string(position_));
  }

  bool at_end() const { return position_ >= text_.size(); }
  char peek() const { return text_[position_]; }

  void skip_whitespace() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++position_;
    }
  }

  bool consume_literal(std::string_view literal) {
    if (text_.substr(position_, literal.size()) != literal) return false;
    position_ += literal.size();
    return true;
  }

  Result<JsonValue> read_value(int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (at_end()) return fail("unexpected end of input");
    JsonValue value;
    switch (peek()) {
      case '{':
        return read_object(depth);
      case '[':
        return read_array(depth);
      case '"': {
        auto text = read_string();
        if (!text) return text.error();
        value.kind = JsonValue::Kind::String;
        value.text = std::move(*text);
        return value;
      }
      case 't':
      case 'f':
        if (consume_literal("true")) {
          value.kind = JsonValue::Kind::Boolean;
          value.boolean = true;
          return value;
        }
        if (consume_literal("false")) {
          value.kind = JsonValue::Kind::Boolean;
          return value;
        }
        return fail("expected value");
      case 'n':
        if (consume_literal("null")) return value;
        return fail("expected value");
      default:
        return read_number();
    }
  }

  Result<JsonValue> read_object(int depth) {
    ++position_;  // '{'
    JsonValue object;
    object.kind = JsonValue::Kind::Object;
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      ++position_;
      return object;
    }
    while (true) {
      skip_whitespace();
      if (at_end() || peek() != '"') return fail("expected a member name");
      auto key = read_string();
      if (!key) return key.error();
      skip_whitespace();
      if (at_end() || peek() != ':') return fail("expected ':'");
      ++position_;
      skip_whitespace();
      auto value = read_value(depth + 1);
      if (!value) return value;
      object.members.push_back(JsonMember{std::move(*key), std::move(*value)});
      skip_whitespace();
      if (at_end()) return fail("unexpected end of input in an object");
      if (peek() == ',') {
        ++position_;
        continue;
      }
      if (peek() == '}') {
        ++position_;
        return object;
      }
      return fail("expected ',' or '}'");
    }
  }

  Result<JsonValue> read_array(int depth) {
    ++position_;  // '['
    JsonValue array;
    array.kind = JsonValue::Kind::Array;
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++position_;
      return array;
    }
    while (true) {
      skip_whitespace();
      auto value = read_value(depth + 1);
      if (!value) return value;
      array.items.push_back(std::move(*value));
      skip_whitespace();
      if (at_end()) return fail("unexpected end of input in an array");
      if (peek() == ',') {
        ++position_;
        continue;
      }
      if (peek() == ']') {
        ++position_;
        return array;
      }
      return fail("expected ',' or ']'");
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // number = [ "-" ] int [ frac ] [ exp ]; int = "0" / digit1-9 *digit
  Result<JsonValue> read_number() {
    size_t start = position_;
    if (!at_end() && peek() == '-') ++position_;
    if (at_end() || !is_digit(peek())) return fail("expected value");
    if (peek() == '0') {
      ++position_;
    } else {
      while (!at_end() && is_digit(peek())) ++position_;
    }
    if (!at_end() && peek() == '.') {
      ++position_;
      if (at_end() || !is_digit(peek())) return fail("expected a digit after '.'");
      while (!at_end() && is_digit(peek())) ++position_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++position_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++position_;
      if (at_end() || !is_digit(peek())) return fail("expected a digit in the exponent");
      while (!at_end() && is_digit(peek())) ++position_;
    }
    JsonValue number;
    number.kind = JsonValue::Kind::Number;
    number.text = std::string(text_.substr(start, position_ - start));
    return number;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u".
  Result<uint32_t> read_hex4() {
    if (text_.size() - position_ < 4) return fail("unexpected end of input in an escape");
    uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit(text_[position_ + i]);
      if (digit < 0) return fail("invalid \\u escape");
      unit = unit * 16 + static_cast<uint32_t>(digit);
    }
    position_ += 4;
    return unit;
  }

  static void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
      out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
  }

  Result<std::string> read_string() {
    ++position_;  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return fail("unexpected end of input in a string");
      char c = peek();
      if (c == '"') {
        ++position_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        // Copy the run of plain bytes up to the next quote, escape or control byte.
        size_t end = position_;
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20) {
          ++end;
        }
        std::string_view run = text_.substr(position_, end - position_);
        size_t valid = utf8::valid_prefix_length(run);
        if (valid != run.size()) {
          position_ += valid;
          return fail("invalid UTF-8 in a string");
        }
        out.append(run);
        position_ = end;
        continue;
      }
      ++position_;  // backslash
      if (at_end()) return fail("unexpected end of input in an escape");
      char escape = peek();
      ++position_;
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = read_hex4();
          if (!unit) return unit.error();
          uint32_t code_point = *unit;
          if (code_point >= 0xDC00 && code_point <= 0xDFFF) return fail("unpaired surrogate escape");
          if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (!consume_literal("\\u")) return fail("unpaired surrogate escape");
            auto low = read_hex4();
            if (!low) return low.error();
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("unpaired surrogate escape");
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, code_point);
          break;
        }
        default:
          --position_;
          return fail("invalid escape");
      }
    }
  }

  std::string_view text_;
  size_t position_ = 0;
};

}  // namespace

Result<JsonValue> read_json(std::string_view text) { return Reader(text).read_document(); }

}  // namespace vlk::standin
