// Punycode (RFC 3492): the RFC's samples, malformed and overflowing input,
// and the fast encoder and decoder against the RFC's own step-by-step
// algorithm (kept here as the reference) on many generated labels, the
// overflow edges included.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "url/punycode.h"

namespace vlk::url {
namespace {

// RFC 3492 section 7.1, samples (A), (B), (L), (M), (R) and (S).
TEST(Punycode, EncodesAndDecodesTheRfcSamples) {
  const std::pair<std::u32string, std::string> samples[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"b\u00FCcher", "bcher-kva"},
      {U"", ""},
  };
  for (const auto& [decoded, encoded] : samples) {
    EXPECT_EQ(punycode_encode(decoded), encoded);
    EXPECT_EQ(punycode_decode(encoded), decoded) << encoded;
  }
}

TEST(Punycode, RejectsMalformedAndOverflowingInput) {
  // A character that is no digit, a digit sequence cut short, a delta past
  // 32 bits, a non-ASCII basic code point, a delimiter with nothing before it.
  for (const char* input : {"a-b!", "zz", "99999999999", "a-99999999", "\xC3\xBC-a", "-a"}) {
    EXPECT_FALSE(punycode_decode(input).has_value()) << input;
  }
  // Digits that decode past U+10FFFF or to a surrogate.
  EXPECT_FALSE(punycode_decode(*punycode_encode(std::u32string{U'a', 0x110000})).has_value());
  EXPECT_FALSE(punycode_decode(*punycode_encode(std::u32string{U'a', 0xD800})).has_value());
  // A long basic part times a large code point overflows the 32-bit delta.
  std::u32string long_label(30000, U'a');
  long_label += U'\U0003134A';
  EXPECT_FALSE(punycode_encode(long_label).has_value());
  long_label.erase(0, 29900);
  const auto encoded = punycode_encode(long_label);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(punycode_decode(*encoded), long_label);
}

// ---- the reference: RFC 3492 sections 6.2 and 6.3, step by step (O(n^2)) ----

namespace reference {

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kMaxInt = 0xFFFFFFFF;

uint32_t adapt(uint32_t delta, uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  for (; delta > ((kBase - kTMin) * kTMax) / 2; k += kBase) delta /= kBase - kTMin;
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

uint32_t threshold(uint32_t k, uint32_t bias) { return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias; }

uint32_t digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0') + 26;
  return kBase;
}

std::optional<std::u32string> decode(std::string_view input) {
  std::u32string output;
  const size_t delimiter = input.rfind('-');
  size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      output += static_cast<char32_t>(static_cast<unsigned char>(input[j]));
    }
    in = delimiter + 1;
  }
  uint32_t n = 0x80, i = 0, bias = 72;
  while (in < input.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const uint32_t digit = digit_value(input[in++]);
      if (digit >= kBase || digit > (kMaxInt - i) / w) return std::nullopt;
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
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

std::optional<std::string> encode(std::u32string_view input) {
  std::string output;
  for (const char32_t c : input) {
    if (c < 0x80) output += static_cast<char>(c);
  }
  const auto basic_count = static_cast<uint32_t>(output.size());
  if (basic_count > 0) output += '-';
  uint32_t n = 0x80, delta = 0, bias = 72, handled = basic_count;
  while (handled < input.size()) {
    uint32_t m = kMaxInt;
    for (const char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = threshold(k, bias);
        if (q < t) break;
        const uint32_t digit = t + (q - t) % (kBase - t);
        output += static_cast<char>(digit < 26 ? 'a' + digit : '0' + digit - 26);
        q = (q - t) / (kBase - t);
      }
      output += static_cast<char>(q < 26 ? 'a' + q : '0' + q - 26);
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    if (++delta == 0) return std::nullopt;
    ++n;
  }
  return output;
}

}  // namespace reference

std::string describe(std::u32string_view label) {
  std::string out;
  for (const char32_t c : label) out += std::to_string(static_cast<uint32_t>(c)) + " ";
  return out;
}

// Labels of every shape the two directions must agree on: ASCII only, one
// code point repeated, few and many distinct code points in any order, short
// and a few thousand long, surrogates and code points past U+10FFFF.
TEST(Punycode, AgreesWithTheRfcAlgorithmOnGeneratedLabels) {
  std::mt19937 random(20);
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x00, 0x7F}, {0x80, 0xFF}, {0x4E00, 0x4E0F}, {0x80, 0x10FFFF}, {0x10FFF0, 0x11000F}, {0xD7F0, 0xE00F}};
  int encoded_count = 0;
  for (int round = 0; round < 600; ++round) {
    const size_t length = round % 50 == 0 ? 3000 : random() % 40;
    std::u32string label;
    const int mix = static_cast<int>(random() % 4);  // 0: ASCII only
    for (size_t j = 0; j < length; ++j) {
      const auto& [low, high] = ranges[mix == 0 || random() % 4 == 0 ? 0 : random() % std::size(ranges)];
      label += static_cast<char32_t>(low + random() % (high - low + 1));
    }
    if (round % 10 == 1 && !label.empty()) label.assign(label.size(), label[0]);
    const auto encoded = punycode_encode(label);
    ASSERT_EQ(encoded, reference::encode(label)) << describe(label);
    if (!encoded) continue;
    ++encoded_count;
    // Its own encoding, and the same digits cut short or with one changed.
    std::string changed = *encoded;
    if (!changed.empty()) changed[random() % changed.size()] = "a9-zZ!"[random() % 6];
    for (const std::string& text : {*encoded, encoded->substr(0, encoded->size() / 2), changed}) {
      ASSERT_EQ(punycode_decode(text), reference::decode(text)) << text;
    }
  }
  EXPECT_GT(encoded_count, 500);  // the decoder was compared on most of them
}

// Where the 32-bit sums overflow: the step to the next code point, the count
// of smaller code points before one, the increment after a pass, and digits
// that decode too far. Each case gives what the RFC's algorithm gives.
TEST(Punycode, OverflowsWhereTheRfcAlgorithmDoes) {
  std::u32string long_label(30000, U'a');
  long_label += U'\U0003134A';
  const std::u32string encode_cases[] = {
      long_label,                                                 // (m - n) * (handled + 1)
      std::u32string{U'a', U'a', 0x55555555, U'a', U'a'},        // step fits, the count before it does not
      std::u32string{U'a', 0x55555555, U'a', U'a', U'a'},        // step and count fit, the pass's end does not
      std::u32string{0xFFFFFFFF},                                // the largest value alone
      std::u32string{U'a', 0xFFFFFFFF},
      std::u32string{0x7FFFFFFF, 0x80},
      std::u32string{0x80, 0x7FFFFFFF, 0x80},
  };
  int failed = 0;
  for (const auto& label : encode_cases) {
    const auto expected = reference::encode(label);
    EXPECT_EQ(punycode_encode(label), expected) << describe(label);
    failed += !expected;
  }
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, static_cast<int>(std::size(encode_cases)));
  for (const char* text : {"99999999999", "a-99999999", "zzzzzzz9a", "b-zzzzzz9a", "99999999a", "aaa-99999a"}) {
    EXPECT_EQ(punycode_decode(text), reference::decode(text)) << text;
  }
}

}  // namespace
}  // namespace vlk::url
