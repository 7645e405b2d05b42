#pragma once
// Lookup in the generated Unicode tables that store a property as runs: a
// sorted array where each entry is (first code point << value_bits | value)
// and the run lasts until the next entry's first code point.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vlk::url {

/// The value of the run that holds `code_point`; `runs` starts at U+0000.
template <size_t N>
uint32_t run_value(const uint32_t (&runs)[N], char32_t code_point, unsigned value_bits) {
  const uint32_t value_mask = (1u << value_bits) - 1;
  const uint32_t key = (static_cast<uint32_t>(code_point) << value_bits) | value_mask;
  const uint32_t* run = std::upper_bound(std::begin(runs), std::end(runs), key) - 1;
  return *run & value_mask;
}

}  // namespace vlk::url
