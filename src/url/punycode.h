#pragma once
// Punycode (RFC 3492), the Bootstring encoding of IDNA labels, without the
// "xn--" prefix. Both directions fail (nullopt) where the RFC's overflow
// checks trip; decoding also fails on a malformed digit sequence or a result
// outside the Unicode range (surrogates included).

#include <optional>
#include <string>
#include <string_view>

namespace vlk::url {

/// Decodes `input` (ASCII); its basic code points are kept as written.
std::optional<std::u32string> punycode_decode(std::string_view input);

/// Encodes `input`, a sequence of Unicode scalar values.
std::optional<std::string> punycode_encode(std::u32string_view input);

}  // namespace vlk::url
