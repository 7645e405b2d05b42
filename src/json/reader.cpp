#include "json/reader.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/utf8.h"
#include "json/string_scan.h"
#include "json/text_output.h"
#include "platform/memory.h"

namespace vlk::json {

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Raw string text is copied this many bytes at a time (see copy_run).
constexpr size_t kCopyBlock = 16;

constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }

bool is_whitespace(char byte) { return byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r'; }

// Per byte: the value of a hexadecimal digit or -1; and, after a backslash,
// the character a one-letter escape stands for, or 0.
struct ByteTables {
  signed char hex[256];
  char simple_escape[256];
  constexpr ByteTables() : hex(), simple_escape() {
    for (int byte = 0; byte < 256; ++byte) {
      hex[byte] = byte >= '0' && byte <= '9'   ? static_cast<signed char>(byte - '0')
                  : byte >= 'a' && byte <= 'f' ? static_cast<signed char>(byte - 'a' + 10)
                  : byte >= 'A' && byte <= 'F' ? static_cast<signed char>(byte - 'A' + 10)
                                               : -1;
    }
    for (const auto& [escape, meaning] : {std::pair{'"', '"'}, std::pair{'\\', '\\'}, std::pair{'/', '/'},
                                          std::pair{'b', '\b'}, std::pair{'f', '\f'}, std::pair{'n', '\n'},
                                          std::pair{'r', '\r'}, std::pair{'t', '\t'}}) {
      simple_escape[static_cast<unsigned char>(escape)] = meaning;
    }
  }
};
constexpr ByteTables kBytes;

int hex_value(unsigned char byte) { return kBytes.hex[byte]; }

// Would `value * 10 + digit` exceed `limit`?
template <class T>
bool overflows(T value, T digit, T limit) {
  return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

// Offset of the first byte in [from, size) that is a double quote, a backslash
// or a control character, or `size`; 16 bytes at a time. `high_bits` becomes
// non-zero when a byte passed over is 0x80 or above, so that text found to be
// pure ASCII needs no further UTF-8 check.
size_t find_string_special(const char* data, size_t from, size_t size, uint64_t& high_bits) {
  size_t i = from;
  while (size - i >= 16) {
    unsigned offset = scan::find_special_16(data + i, high_bits);
    if (offset < 16) return i + offset;
    i += 16;
  }
  for (; i < size; ++i) {
    auto byte = static_cast<unsigned char>(data[i]);
    if (scan::is_string_special(byte)) return i;
    high_bits |= byte & 0x80;
  }
  return size;
}

// Length of the string that starts at `from` (just after its opening quote)
// up to its closing quote, or to the end of the text: the first double quote
// not escaped by a backslash. 64 bytes at a time, with no stop at escapes.
size_t raw_string_length(std::string_view text, size_t from) {
  const size_t size = text.size();
  uint64_t escaped_carry = 0;
  for (size_t i = from; i < size; i += 64) {
    const char* block = text.data() + i;
    char last_block[64];
    if (size - i < 64) {
      std::memset(last_block, 0, sizeof last_block);
      std::memcpy(last_block, block, size - i);
      block = last_block;
    }
    uint64_t quotes;
    uint64_t backslashes;
    scan::find_quotes_and_backslashes_64(block, quotes, backslashes);
    const uint64_t closing = quotes & ~scan::escaped_bytes(backslashes, escaped_carry);
    if (closing != 0) return std::min(i + static_cast<size_t>(std::countr_zero(closing)), size) - from;
  }
  return size - from;
}

// The value of the four hexadecimal digits at `p`, or -1.
[[gnu::always_inline]] inline int hex4_value(const char* p) {
  const int a = kBytes.hex[static_cast<unsigned char>(p[0])];
  const int b = kBytes.hex[static_cast<unsigned char>(p[1])];
  const int c = kBytes.hex[static_cast<unsigned char>(p[2])];
  const int d = kBytes.hex[static_cast<unsigned char>(p[3])];
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

[[gnu::always_inline]] inline void append_code_point(char*& out, uint32_t code_point) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Powers of ten 1e0 .. 1e308, each the double nearest to the exact power.
struct PowersOfTen {
  double value[309];
  PowersOfTen() {
    for (int k = 0; k <= 308; ++k) {
      std::string text = "1e" + std::to_string(k);
      std::from_chars(text.data(), text.data() + text.size(), value[k]);
    }
  }
};

const PowersOfTen& powers_of_ten() {
  static const PowersOfTen powers;
  return powers;
}

}  // namespace

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::kUnsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::kSigned: return "integer `" + std::to_string(number.signed_value) + "`";
    case Number::Kind::kFloat: return "floating point `" + format_float(number.float_value) + "`";
  }
  return {};
}

// ---------------------------------------------------------------- failures

bool Reader::fail_here(std::string message) {
  failure_ = std::move(message);
  failure_offset_ = index_;
  return false;
}

bool Reader::fail_after_peek(std::string message) {
  failure_ = std::move(message);
  failure_offset_ = std::min(index_ + 1, text_.size());
  return false;
}

Error Reader::error() const {
  // Lines are counted in the original text: where a string was decoded in
  // place over it, from what was kept of the text before that string.
  size_t from = std::min(overwritten_end_, failure_offset_);
  size_t line = overwritten_line_;
  size_t line_start = overwritten_line_start_;
  std::string_view before = text_.substr(0, failure_offset_);
  for (size_t at = before.find('\n', from); at != std::string_view::npos; at = before.find('\n', at + 1)) {
    ++line;
    line_start = at + 1;
  }
  return Error(failure_ + " at line " + std::to_string(line) + " column " +
               std::to_string(failure_offset_ - line_start));
}

// ---------------------------------------------------------------- structure

int Reader::peek_after_whitespace() {
  while (index_ < text_.size() && is_whitespace(text_[index_])) ++index_;
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : kEndOfText;
}

Reader::Step Reader::next_element(bool& first) {
  int next = peek_after_whitespace();
  if (next == kEndOfText) return fail_after_peek("EOF while parsing a list"), Step::kFailed;
  if (next == ']') return Step::kEnd;
  if (first) {
    first = false;
    return Step::kEntry;
  }
  if (next != ',') return fail_after_peek("expected `,` or `]`"), Step::kFailed;
  consume();
  next = peek_after_whitespace();
  if (next == ']') return fail_after_peek("trailing comma"), Step::kFailed;
  if (next == kEndOfText) return fail_after_peek("EOF while parsing a value"), Step::kFailed;
  return Step::kEntry;
}

Reader::Step Reader::next_key(bool& first, std::string& key) {
  int next = peek_after_whitespace();
  if (next == '}') return Step::kEnd;
  if (next == ',' && !first) {
    consume();
    next = peek_after_whitespace();
  } else if (next == kEndOfText) {
    return fail_after_peek("EOF while parsing an object"), Step::kFailed;
  } else if (first) {
    first = false;
  } else {
    return fail_after_peek("expected `,` or `}`"), Step::kFailed;
  }
  if (next == '"') {
    consume();
    return read_string(key) ? Step::kEntry : Step::kFailed;
  }
  if (next == '}') return fail_after_peek("trailing comma"), Step::kFailed;
  if (next == kEndOfText) return fail_after_peek("EOF while parsing a value"), Step::kFailed;
  return fail_after_peek("key must be a string"), Step::kFailed;
}

bool Reader::expect_colon() {
  int next = peek_after_whitespace();
  if (next == ':') {
    consume();
    return true;
  }
  if (next == kEndOfText) return fail_after_peek("EOF while parsing an object");
  return fail_after_peek("expected `:`");
}

bool Reader::end_array() {
  int next = peek_after_whitespace();
  if (next == ']') {
    consume();
    return true;
  }
  if (next == ',') {
    consume();
    if (peek_after_whitespace() == ']') return fail_after_peek("trailing comma");
    return fail_after_peek("trailing characters");
  }
  if (next == kEndOfText) return fail_after_peek("EOF while parsing a list");
  return fail_after_peek("trailing characters");
}

bool Reader::end_object() {
  int next = peek_after_whitespace();
  if (next == '}') {
    consume();
    return true;
  }
  if (next == ',') return fail_after_peek("trailing comma");
  if (next == kEndOfText) return fail_after_peek("EOF while parsing an object");
  return fail_after_peek("trailing characters");
}

bool Reader::finish() {
  if (peek_after_whitespace() != kEndOfText) return fail_after_peek("trailing characters");
  return true;
}

bool Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[index_++] != expected) return fail_here("expected ident");
  }
  return true;
}

bool Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  int next = peek_or_zero();
  switch (next) {
    case 'n':
      consume();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      consume();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      consume();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      consume();
      std::string text;
      if (!read_string(text)) return false;
      found = "string " + quote_for_message(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (next != '-' && !is_digit(next)) return fail_after_peek("expected value");
      bool positive = next != '-';
      if (!positive) consume();
      Number number;
      if (!read_number(positive, number)) return false;
      found = describe_number(number);
    }
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// ---------------------------------------------------------------- strings

bool Reader::read_string(std::string& out) {
  const char* data = text_.data();
  const size_t size = text_.size();
  const size_t start = index_;
  uint64_t high_bits = 0;  // non-zero: a byte from 0x80 in the run just scanned
  size_t special = find_string_special(data, start, size, high_bits);

  if (special < size && data[special] == '"') {
    // No escapes: one copy, and a UTF-8 check only if some byte was not ASCII.
    platform::reserve_for_filling(out, special - start);
    out.assign(data + start, special - start);
    index_ = special + 1;
    if (high_bits != 0 && !utf8::is_valid(out)) return fail_here("invalid unicode code point");
    return true;
  }
  if (!at_escape(special)) return false;
  // Decoded into a buffer as long as the escaped text, which the decoded text
  // never exceeds, plus room for the block written ahead; trimmed at the end
  // without reallocating.
  const size_t raw_length = raw_string_length(text_, start);
  platform::reserve_for_filling(out, raw_length + kCopyBlock);
  out.resize(raw_length + kCopyBlock);
  size_t length = 0;
  const bool ok = decode_escaped_string<false>(out.data(), special, high_bits, length);
  out.resize(length);
  return ok;
}

Reader Reader::over_writable_text(std::string& text, LoneSurrogates lone_surrogates) {
  Reader reader(text, lone_surrogates);
  reader.writable_ = text.data();
  return reader;
}

bool Reader::read_string_in_place(size_t& length) {
  assert(writable_ != nullptr && overwritten_end_ == 0);
  char* const out = writable_;
  const char* data = text_.data();
  const size_t size = text_.size();
  const size_t start = index_;
  // The text before the string is about to be overwritten: where its lines
  // start is kept for error(). The string itself holds no line feed (a raw
  // one is an error, and escapes are written with a backslash), so these
  // stay true up to wherever the string's reading stops.
  overwritten_line_ = 1;
  overwritten_line_start_ = 0;
  for (const char* at = static_cast<const char*>(std::memchr(data, '\n', start)); at != nullptr;
       at = static_cast<const char*>(std::memchr(at + 1, '\n', start - static_cast<size_t>(at + 1 - data)))) {
    ++overwritten_line_;
    overwritten_line_start_ = static_cast<size_t>(at - data) + 1;
  }
  uint64_t high_bits = 0;
  size_t special = find_string_special(data, start, size, high_bits);

  if (special < size && data[special] == '"') {
    overwritten_end_ = special;
    length = special - start;
    std::memmove(out, data + start, length);
    index_ = special + 1;
    if (high_bits != 0 && !utf8::is_valid(std::string_view(out, length))) {
      return fail_here("invalid unicode code point");
    }
    return true;
  }
  overwritten_end_ = start;
  if (!at_escape(special)) return false;
  return decode_escaped_string<true>(out, special, high_bits, length);
}

bool Reader::at_escape(size_t special) {
  if (special == text_.size()) {
    index_ = special;
    return fail_here("EOF while parsing a string");
  }
  if (text_[special] != '\\') {
    index_ = special + 1;
    return fail_here(kControlCharacter);
  }
  return true;
}

namespace {

// Copies the raw run of `length` bytes at `read` to `write` and moves both
// past it, a block at a time, whether or not the whole block belongs to the
// run: the write position then moves only past the run, and what follows
// overwrites the rest. The caller makes sure that a block beyond the run can
// be read and written, and, when decoding in place (write before read in one
// buffer), that the decoded text lags a whole block behind, so that a block
// written ahead never lands on unread text.
[[gnu::always_inline]] inline void copy_run_by_blocks(char*& write, const char*& read, size_t length) {
  std::memcpy(write, read, kCopyBlock);
  for (size_t done = kCopyBlock; done < length; done += kCopyBlock) {
    std::memcpy(write + done, read + done, kCopyBlock);
  }
  write += length;
  read += length;
}

// The same where, decoding in place, the decoded text may lag less than a
// block behind: the run is then moved exactly.
template <bool kInPlace>
[[gnu::always_inline]] inline void copy_run(char*& write, const char*& read, size_t length) {
  if (kInPlace && read - write < static_cast<std::ptrdiff_t>(kCopyBlock)) {
    std::memmove(write, read, length);
    write += length;
    read += length;
  } else {
    copy_run_by_blocks(write, read, length);
  }
}

}  // namespace

template <bool kInPlace>
bool Reader::decode_escaped_string(char* out, size_t first_escape, uint64_t high_bits, size_t& length) {
  // Writes the decoded text from `out` on: to a separate buffer with room for
  // a block written ahead, or (kInPlace) to the text's own first bytes, which
  // the decoded text never overtakes: an escape is never shorter than what it
  // stands for, so what is written stays behind what is read.
  // Escapes always decode to whole, valid characters, so the raw runs between
  // them can be checked for UTF-8 one by one; a bad run is reported only once
  // the string has ended, like a bad string without escapes.
  constexpr unsigned kWindow = 64;
  const char* const data = text_.data();
  const char* const end = data + text_.size();
  const size_t start = index_;
  char* write = out;
  const char* read = data + first_escape;
  std::memmove(write, data + start, first_escape - start);  // exactly: the text may end a few bytes on
  write += first_escape - start;
  char* run_start = out;
  bool valid_utf8 = true;
  auto check_run = [&] {
    if (high_bits != 0 && valid_utf8) valid_utf8 = utf8::is_valid(std::string_view(run_start, write - run_start));
    high_bits = 0;
  };
  // How far the text may have been overwritten, for error(): never past what
  // was read.
  auto note_overwritten = [&] {
    if constexpr (kInPlace) overwritten_end_ = static_cast<size_t>(read - data);
  };
  while (true) {
    // While a window of 64 bytes and a block beyond it lie ahead, the common
    // escapes are decoded here without bounds checks. The specials of the
    // window are found at once, as a bit mask; each escape clears its own
    // bits, so that moving from one escape to the next needs no further load.
    // Anything else (the closing quote, a failure) is left to the general
    // path below, as are the last bytes.
    // Decoding in place, this needs the decoded text to lag a block behind
    // (see copy_run_by_blocks); it does after a few escapes, and from then on,
    // as each escape adds to the lag.
    while (end - read >= static_cast<std::ptrdiff_t>(kWindow + kCopyBlock) &&
           (!kInPlace || read - write >= static_cast<std::ptrdiff_t>(kCopyBlock))) {
      const char* const base = read;
      uint64_t specials;
      uint64_t high;
      scan::find_specials_64(base, specials, high);
      bool general = false;
      while (true) {
        if (specials == 0) {
          // The rest of the window is raw text (none, when an escape ran past
          // its end).
          const auto at = static_cast<size_t>(read - base);
          if (at < kWindow) {
            high_bits |= high;
            copy_run_by_blocks(write, read, kWindow - at);
          }
          break;
        }
        // The next special byte, as a bit and as an offset. The bytes below
        // it and from `read` on are a raw run, whose high bits are those not
        // yet taken: the bytes before `read` were runs whose bits were taken,
        // or escapes, which have none.
        const uint64_t lowest = specials & (0 - specials);
        const uint64_t below = lowest - 1;
        high_bits |= high & below;
        high &= ~below;
        // The run, often empty (escapes in a row), is copied all the same,
        // which spares a branch that is hard to predict.
        copy_run_by_blocks(write, read, static_cast<size_t>(base + __builtin_ctzll(specials) - read));
        if (*read != '\\') {
          general = true;
          break;
        }
        // Which kind of escape is told by the letter itself, not by the
        // table below, so that a wrong guess (text mixing the kinds) is
        // found out one load sooner.
        const auto letter = static_cast<unsigned char>(read[1]);
        if (letter != 'u') {
          const char simple = kBytes.simple_escape[letter];
          if (simple == 0) {
            general = true;
            break;
          }
          check_run();
          *write++ = simple;
          read += 2;
        } else {
          const int unit = hex4_value(read + 2);
          if (unit < 0) {
            general = true;
            break;
          }
          if (unit < 0xD800 || unit > 0xDFFF) {
            check_run();
            append_code_point(write, static_cast<uint32_t>(unit));
            read += 6;
          } else {
            const int trailing = read[6] == '\\' && read[7] == 'u' ? hex4_value(read + 8) : -1;
            if (unit > 0xDBFF || trailing < 0xDC00 || trailing > 0xDFFF) {
              general = true;
              break;
            }
            check_run();
            append_code_point(write, 0x10000 + ((static_cast<uint32_t>(unit - 0xD800) << 10) |
                                                static_cast<uint32_t>(trailing - 0xDC00)));
            read += 12;
            specials &= ~(lowest << 6);  // the second backslash, if it lies in the window
          }
        }
        // The backslash and the byte after it (which may be a quote or a
        // backslash) belong to the escape; the bytes of a \u escape are hex
        // digits, never special.
        specials &= ~(lowest * 3);
        run_start = write;
      }
      if (general) break;
    }

    // The general path: one raw run and what ends it. A block of the run at
    // a time, or, decoding in place while the decoded text lags less than a
    // block behind, the whole run at once.
    if (kInPlace && read - write < static_cast<std::ptrdiff_t>(kCopyBlock)) {
      const size_t special = find_string_special(data, static_cast<size_t>(read - data), text_.size(), high_bits);
      copy_run<kInPlace>(write, read, special - static_cast<size_t>(read - data));
    } else if (end - read >= static_cast<std::ptrdiff_t>(kCopyBlock)) {
      const unsigned offset = scan::find_special_16(read, high_bits);
      copy_run<kInPlace>(write, read, offset);
      if (offset == kCopyBlock) continue;
    } else {
      while (read < end && !scan::is_string_special(static_cast<unsigned char>(*read))) {
        high_bits |= static_cast<unsigned char>(*read) & 0x80;
        *write++ = *read++;
      }
    }
    check_run();
    note_overwritten();
    length = static_cast<size_t>(write - out);
    if (read == end) {
      index_ = text_.size();
      return fail_here("EOF while parsing a string");
    }
    if (*read == '"') break;
    if (*read != '\\') {
      index_ = static_cast<size_t>(read - data) + 1;
      return fail_here(kControlCharacter);
    }
    index_ = static_cast<size_t>(read - data) + 1;  // past the backslash
    if (!read_escape(write)) return false;
    read = data + index_;
    run_start = write;
  }
  index_ = static_cast<size_t>(read - data) + 1;
  if (!valid_utf8) return fail_here("invalid unicode code point");
  return true;
}

bool Reader::read_hex_escape(uint16_t& out) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  unsigned value = 0;
  for (int k = 0; k < 4; ++k) {
    int digit = hex_value(static_cast<unsigned char>(text_[index_++]));
    if (digit < 0) return fail_here("invalid escape");
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  out = static_cast<uint16_t>(value);
  return true;
}

bool Reader::read_escape(char*& out) {
  if (index_ >= text_.size()) return fail_here("EOF while parsing a string");
  char letter = text_[index_++];
  switch (letter) {
    case '"': *out++ = '"'; return true;
    case '\\': *out++ = '\\'; return true;
    case '/': *out++ = '/'; return true;
    case 'b': *out++ = '\b'; return true;
    case 'f': *out++ = '\f'; return true;
    case 'n': *out++ = '\n'; return true;
    case 'r': *out++ = '\r'; return true;
    case 't': *out++ = '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  uint16_t unit;
  if (!read_hex_escape(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!replace_lone_surrogates_) return fail_here("lone leading surrogate in hex escape");
    append_code_point(out, kReplacementCharacter);
    return true;
  }
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_code_point(out, unit);
    return true;
  }
  if (replace_lone_surrogates_) return read_pair_or_replace(unit, out);
  // A leading surrogate: a \u escape with the trailing one must follow.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return fail_here("EOF while parsing a string");
    if (text_[index_++] != expected) return fail_here("unexpected end of hex escape");
  }
  uint16_t trailing;
  if (!read_hex_escape(trailing)) return false;
  if (trailing < 0xDC00 || trailing > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  append_code_point(out, 0x10000 + ((static_cast<uint32_t>(unit - 0xD800) << 10) | (trailing - 0xDC00u)));
  return true;
}

bool Reader::read_pair_or_replace(uint16_t leading, char*& out) {
  // Only a \u escape holding a trailing surrogate completes the pair; anything
  // else is left unread and the leading surrogate alone becomes U+FFFD. A
  // malformed \u escape after it fails as it would anywhere else.
  if (text_.substr(index_, 2) == "\\u") {
    const size_t after_leading = index_;
    index_ += 2;
    uint16_t trailing;
    if (!read_hex_escape(trailing)) return false;
    if (trailing >= 0xDC00 && trailing <= 0xDFFF) {
      append_code_point(out, 0x10000 + ((static_cast<uint32_t>(leading - 0xD800) << 10) | (trailing - 0xDC00u)));
      return true;
    }
    index_ = after_leading;
  }
  append_code_point(out, kReplacementCharacter);
  return true;
}

bool Reader::skip_string() {
  const size_t size = text_.size();
  uint64_t ignored_high_bits = 0;
  while (true) {
    index_ = find_string_special(text_.data(), index_, size, ignored_high_bits);
    if (index_ == size) return fail_here("EOF while parsing a string");
    char special = text_[index_];
    if (special == '"') {
      ++index_;
      return true;
    }
    if (special != '\\') return fail_here(kControlCharacter);
    ++index_;
    if (!skip_escape()) return false;
  }
}

bool Reader::skip_escape() {
  if (index_ >= text_.size()) return fail_here("EOF while parsing a string");
  switch (text_[index_++]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      uint16_t unit;
      return read_hex_escape(unit);
    }
    default: return fail_here("invalid escape");
  }
}

// ---------------------------------------------------------------- numbers

bool Reader::read_number(Number& out) {
  bool positive = peek_or_zero() != '-';
  if (!positive) consume();
  return read_number(positive, out);
}

bool Reader::read_number(bool positive, Number& out) {
  if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
  char first = text_[index_++];
  uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek_or_zero())) return fail_after_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (is_digit(peek_or_zero())) {
      auto digit = static_cast<uint64_t>(peek_or_zero() - '0');
      if (overflows<uint64_t>(significand, digit, std::numeric_limits<uint64_t>::max())) {
        out.kind = Number::Kind::kFloat;
        return read_long_integer(positive, significand, out.float_value);
      }
      ++index_;
      significand = significand * 10 + digit;
    }
  } else {
    return fail_here("invalid number");
  }
  return read_number_tail(positive, significand, out);
}

bool Reader::read_number_tail(bool positive, uint64_t significand, Number& out) {
  int next = peek_or_zero();
  if (next == '.') {
    out.kind = Number::Kind::kFloat;
    return read_fraction(positive, significand, 0, out.float_value);
  }
  if (next == 'e' || next == 'E') {
    out.kind = Number::Kind::kFloat;
    return read_exponent(positive, significand, 0, out.float_value);
  }
  if (positive) {
    out.kind = Number::Kind::kUnsigned;
    out.unsigned_value = significand;
    return true;
  }
  // Negated in two's complement; what does not come out negative (zero, or a
  // magnitude beyond the 64-bit range) becomes a float.
  auto negated = static_cast<int64_t>(0 - significand);
  if (negated >= 0) {
    out.kind = Number::Kind::kFloat;
    out.float_value = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::kSigned;
    out.signed_value = negated;
  }
  return true;
}

bool Reader::read_long_integer(bool positive, uint64_t significand, double& out) {
  // Digits beyond the 64-bit significand only scale it.
  int exponent = 0;
  while (true) {
    int next = peek_or_zero();
    if (is_digit(next)) {
      ++index_;
      ++exponent;
    } else if (next == '.') {
      return read_fraction(positive, significand, exponent, out);
    } else if (next == 'e' || next == 'E') {
      return read_exponent(positive, significand, exponent, out);
    } else {
      return float_from_parts(positive, significand, exponent, out);
    }
  }
}

bool Reader::read_fraction(bool positive, uint64_t significand, int exponent_before_point, double& out) {
  ++index_;  // the point
  int exponent_after_point = 0;
  while (is_digit(peek_or_zero())) {
    auto digit = static_cast<uint64_t>(peek_or_zero() - '0');
    if (overflows<uint64_t>(significand, digit, std::numeric_limits<uint64_t>::max())) {
      // Further digits are below the precision kept: skip them.
      while (is_digit(peek_or_zero())) ++index_;
      break;
    }
    ++index_;
    significand = significand * 10 + digit;
    --exponent_after_point;
  }
  if (exponent_after_point == 0 && !is_digit(text_[index_ - 1])) {
    if (index_ >= text_.size()) return fail_after_peek("EOF while parsing a value");
    return fail_after_peek("invalid number");
  }
  int exponent = exponent_before_point + exponent_after_point;
  int next = peek_or_zero();
  if (next == 'e' || next == 'E') return read_exponent(positive, significand, exponent, out);
  return float_from_parts(positive, significand, exponent, out);
}

bool Reader::read_exponent(bool positive, uint64_t significand, int starting_exponent, double& out) {
  ++index_;  // the e or E
  bool positive_exponent = true;
  if (peek_or_zero() == '+') {
    ++index_;
  } else if (peek_or_zero() == '-') {
    ++index_;
    positive_exponent = false;
  }
  if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
  char first = text_[index_++];
  if (!is_digit(first)) return fail_here("invalid number");
  int exponent = first - '0';
  while (is_digit(peek_or_zero())) {
    int digit = peek_or_zero() - '0';
    ++index_;
    if (overflows<int>(exponent, digit, INT_MAX)) {
      // An exponent this large: zero or out of range.
      if (significand != 0 && positive_exponent) return fail_here("number out of range");
      while (is_digit(peek_or_zero())) ++index_;
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exponent = exponent * 10 + digit;
  }
  long long final_exponent = positive_exponent ? static_cast<long long>(starting_exponent) + exponent
                                               : static_cast<long long>(starting_exponent) - exponent;
  final_exponent = std::clamp<long long>(final_exponent, INT_MIN, INT_MAX);
  return float_from_parts(positive, significand, static_cast<int>(final_exponent), out);
}

bool Reader::float_from_parts(bool positive, uint64_t significand, int exponent, double& out) {
  // One multiplication or division by a power of ten, as is usual for JSON
  // readers that favour speed over the last bit of the last digit.
  double value = static_cast<double>(significand);
  const PowersOfTen& powers = powers_of_ten();
  while (true) {
    long long magnitude = exponent < 0 ? -static_cast<long long>(exponent) : exponent;
    if (magnitude <= 308) {
      if (exponent >= 0) {
        value *= powers.value[magnitude];
        if (std::isinf(value)) return fail_here("number out of range");
      } else {
        value /= powers.value[magnitude];
      }
      break;
    }
    if (value == 0) break;
    if (exponent >= 0) return fail_here("number out of range");
    value /= 1e308;
    exponent += 308;
  }
  out = positive ? value : -value;
  return true;
}

bool Reader::skip_number() {
  // Same grammar as read_number, nothing computed.
  int first = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
  if (first == '0') {
    if (is_digit(peek_or_zero())) return fail_after_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_zero())) ++index_;
  } else {
    return fail_here("invalid number");
  }
  if (peek_or_zero() == '.') {
    ++index_;
    if (!is_digit(peek_or_zero())) return fail_after_peek("invalid number");
    while (is_digit(peek_or_zero())) ++index_;
  }
  if (peek_or_zero() == 'e' || peek_or_zero() == 'E') {
    ++index_;
    if (peek_or_zero() == '+' || peek_or_zero() == '-') ++index_;
    int digit = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
    if (!is_digit(digit)) return fail_here("invalid number");
    while (is_digit(peek_or_zero())) ++index_;
  }
  return true;
}

// ---------------------------------------------------------------- skipping

bool Reader::skip_value() {
  // Iterative: the open arrays and objects are kept as one byte each in
  // `open`, so depth costs no stack. `enclosing` is the innermost open
  // container whose next entry is being read.
  std::string open;
  char enclosing = 0;
  while (true) {
    int next = peek_after_whitespace();
    if (next == kEndOfText) return fail_after_peek("EOF while parsing a value");
    char opened = 0;
    switch (next) {
      case 'n': consume(); if (!read_ident("ull")) return false; break;
      case 't': consume(); if (!read_ident("rue")) return false; break;
      case 'f': consume(); if (!read_ident("alse")) return false; break;
      case '-': consume(); if (!skip_number()) return false; break;
      case '"': consume(); if (!skip_string()) return false; break;
      case '[': case '{':
        if (enclosing != 0) open.push_back(enclosing);
        enclosing = 0;
        consume();
        opened = static_cast<char>(next);
        break;
      default:
        if (!is_digit(next)) return fail_after_peek("expected value");
        if (!skip_number()) return false;
    }

    // The container whose entry comes next, and whether a comma may come.
    char frame;
    bool after_entry;
    if (opened != 0) {
      frame = opened;
      after_entry = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
      after_entry = true;
    } else if (!open.empty()) {
      frame = open.back();
      open.pop_back();
      after_entry = true;
    } else {
      return true;  // a scalar at the top: done
    }

    // Close finished containers, or move past the comma to the next entry.
    while (true) {
      int separator = peek_after_whitespace();
      if (separator == ',' && after_entry) {
        consume();
        break;
      }
      bool closes = (separator == ']' && frame == '[') || (separator == '}' && frame == '{');
      if (!closes) {
        if (separator == kEndOfText) {
          return fail_after_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        if (after_entry) return fail_after_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;  // the first entry of a fresh container
      }
      consume();
      if (open.empty()) return true;
      frame = open.back();
      open.pop_back();
      after_entry = true;
    }

    if (frame == '{') {
      int key = peek_after_whitespace();
      if (key == kEndOfText) return fail_after_peek("EOF while parsing an object");
      if (key != '"') return fail_after_peek("key must be a string");
      consume();
      if (!skip_string()) return false;
      if (!expect_colon()) return false;
    }
    enclosing = frame;
  }
}

}  // namespace vlk::json
