#include "base/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vlk::utf8 {

namespace {

// What a lead byte promises: the sequence's length (0 for a byte that cannot
// start one) and the allowed range of the byte after it.
struct LeadRule {
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
};

LeadRule rule_for(uint8_t lead) {
  LeadRule rule;
  if (lead >= 0xC2 && lead <= 0xDF) {
    rule.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    rule.length = 3;
    if (lead == 0xE0) rule.low = 0xA0;
    if (lead == 0xED) rule.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    rule.length = 4;
    if (lead == 0xF0) rule.low = 0x90;
    if (lead == 0xF4) rule.high = 0x8F;
  }
  return rule;
}

}  // namespace

size_t malformed_prefix_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  LeadRule rule = rule_for(bytes[0]);
  size_t length = 1;
  while (length < rule.length && length < text.size()) {
    if (bytes[length] < rule.low || bytes[length] > rule.high) break;
    rule.low = 0x80;
    rule.high = 0xBF;
    ++length;
  }
  return length;
}

size_t valid_prefix_length(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    if (size - i >= 8) {
      // ASCII eight bytes at a time, up to the first byte that is not.
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      const uint64_t high = word & 0x8080808080808080ULL;
      if (high == 0) {
        i += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        i += static_cast<size_t>(std::countr_zero(high) / 8);
      } else {
        i += static_cast<size_t>(std::countl_zero(high) / 8);
      }
    }
    uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const LeadRule rule = rule_for(lead);
    const size_t length = rule.length;
    if (length == 0) return i;
    if (size - i < length) return i;
    if (bytes[i + 1] < rule.low || bytes[i + 1] > rule.high) return i;
    for (size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return i;
}

bool is_valid(std::string_view text) { return valid_prefix_length(text) == text.size(); }

}  // namespace vlk::utf8
