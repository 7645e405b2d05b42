#include "url/punycode.h"

#include <cstdint>
#include <limits>

namespace vlk::url {
namespace {

// Bootstring parameters for Punycode (RFC 3492 section 5).
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 0x80;
constexpr char kDelimiter = '-';
constexpr uint32_t kMaxInt = std::numeric_limits<uint32_t>::max();

// RFC 3492 section 6.1.
uint32_t adapt(uint32_t delta, uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// The digit value of a code point, kBase when it is not a digit.
uint32_t digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0') + 26;
  return kBase;
}

char digit_character(uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

bool is_scalar_value(uint32_t code_point) {
  return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  // The basic code points are those before the last delimiter, if any.
  const size_t delimiter = input.rfind(kDelimiter);
  size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (size_t j = 0; j < delimiter; ++j) {
      const auto byte = static_cast<unsigned char>(input[j]);
      if (byte >= 0x80) return std::nullopt;
      output += static_cast<char32_t>(byte);
    }
    in = delimiter + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const uint32_t digit = digit_value(input[in++]);
      if (digit >= kBase) return std::nullopt;
      if (digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      const uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMaxInt - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (!is_scalar_value(n)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (const char32_t code_point : input) {
    if (code_point < kInitialN) output += static_cast<char>(code_point);
  }
  const auto basic_count = static_cast<uint32_t>(output.size());
  if (input.size() >= kMaxInt) return std::nullopt;
  if (basic_count > 0) output += kDelimiter;
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic_count;
  while (handled < input.size()) {
    // The smallest code point not yet handled.
    uint32_t m = kMaxInt;
    for (const char32_t code_point : input) {
      if (code_point >= n && code_point < m) m = code_point;
    }
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t code_point : input) {
      if (code_point < n && ++delta == 0) return std::nullopt;
      if (code_point == n) {
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          const uint32_t t = threshold(k, bias);
          if (q < t) break;
          output += digit_character(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        output += digit_character(q);
        bias = adapt(delta, handled + 1, handled == basic_count);
        delta = 0;
        ++handled;
      }
    }
    if (++delta == 0) return std::nullopt;
    ++n;
  }
  return output;
}

}  // namespace vlk::url
