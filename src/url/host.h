#pragma once
// The host of a URL, parsed and kept in its serialized form. Special URLs get
// a domain (mapped to ASCII), an IPv4 or an [IPv6] address; other URLs get an
// opaque host (percent-encoded as written) or an [IPv6] address. Failures:
// "invalid IPv6 address", "invalid IPv4 address", "invalid international
// domain name", "invalid domain character", "invalid host character".

#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::url {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
  HostKind kind = HostKind::empty;
  std::string serialized;  // what the URL writes, IPv6 with its brackets

  bool operator==(const Host&) const = default;
};

/// Parses a non-empty host text; `is_opaque` is true for non-special schemes.
Result<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace vlk::url
