#include "url/idna_mapping.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vlk::url {
namespace {

#include "url/idna_mapping_table.inc"

// Range statuses, in step with generate_unicode_tables.py.
enum RangeStatus : uint32_t {
  kValid = 0,
  kIgnored = 1,
  kDisallowed = 2,
  kMapped = 3,          // payload: length, then offset in kIdnaMappings
  kMappedByOffset = 4,  // payload: a signed offset added to the code point
  kMappedAlternate = 5, // every other code point, from the first, maps to its successor; the rest is valid
};
constexpr unsigned kStatusBits = 3;
constexpr unsigned kLengthBits = 5;

struct Lookup {
  uint32_t first;
  uint32_t value;
  RangeStatus status() const { return static_cast<RangeStatus>(value & ((1u << kStatusBits) - 1)); }
};

Lookup look_up(char32_t code_point) {
  const uint32_t* found =
      std::upper_bound(std::begin(kIdnaRangeStarts), std::end(kIdnaRangeStarts), static_cast<uint32_t>(code_point));
  const size_t index = static_cast<size_t>(found - std::begin(kIdnaRangeStarts)) - 1;
  return {kIdnaRangeStarts[index], kIdnaRangeValues[index]};
}

// The offset of a kMappedByOffset range: 29 bits, two's complement.
char32_t apply_offset(char32_t code_point, uint32_t value) {
  constexpr unsigned kOffsetBits = 32 - kStatusBits;
  const uint32_t offset = value >> kStatusBits;
  const bool negative = (offset >> (kOffsetBits - 1)) != 0;
  return negative ? code_point - ((1u << kOffsetBits) - offset) : code_point + offset;
}

}  // namespace

void append_idna_mapping(std::u32string& out, char32_t code_point) {
  const Lookup range = look_up(code_point);
  switch (range.status()) {
    case kValid:
    case kDisallowed:
      out += code_point;
      return;
    case kIgnored:
      return;
    case kMapped: {
      const uint32_t length = (range.value >> kStatusBits) & ((1u << kLengthBits) - 1);
      out.append(kIdnaMappings + (range.value >> (kStatusBits + kLengthBits)), length);
      return;
    }
    case kMappedByOffset:
      out += apply_offset(code_point, range.value);
      return;
    case kMappedAlternate:
      out += (code_point - range.first) % 2 == 0 ? code_point + 1 : code_point;
      return;
  }
}

bool is_idna_valid(char32_t code_point) {
  const Lookup range = look_up(code_point);
  switch (range.status()) {
    case kValid:
      return true;
    case kMappedAlternate:
      return (code_point - range.first) % 2 != 0;
    default:
      return false;
  }
}

}  // namespace vlk::url
