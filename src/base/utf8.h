#pragma once
// UTF-8 validation (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <string_view>

namespace vlk::utf8 {

/// True when `text` is well-formed UTF-8.
bool is_valid(std::string_view text);

/// Length of the longest well-formed prefix of `text`.
size_t valid_prefix_length(std::string_view text);

/// For `text` that starts with a malformed sequence: its length, the lead
/// byte and the continuation bytes it could still take (the "maximal
/// subpart" that one U+FFFD replaces). At least 1 for non-empty `text`.
size_t malformed_prefix_length(std::string_view text);

}  // namespace vlk::utf8
