#pragma once
// IPv4 and IPv6 host addresses as URLs write them: IPv4 in every number form
// (decimal, octal with a leading 0, hex with 0x, one to four parts) and IPv6
// with "::" compression and an embedded dotted IPv4 tail. Parsing fails with
// "invalid IPv4 address" or "invalid IPv6 address".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::url {

using Ipv6Address = std::array<uint16_t, 8>;

/// True when the last dot-separated label (ignoring one trailing empty label)
/// is all decimal digits or a 0x/0X hex number: such a host must be IPv4.
bool ends_in_a_number(std::string_view host);

Result<uint32_t> parse_ipv4(std::string_view text);

/// Dotted decimal, e.g. "192.168.0.1".
std::string serialize_ipv4(uint32_t address);

/// `text` is what stands between the brackets.
Result<Ipv6Address> parse_ipv6(std::string_view text);

/// Lower-case hex pieces, the first longest run of two or more zero pieces
/// written as "::", without brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace vlk::url
