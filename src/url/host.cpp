/*
 * Turns host text into a Host. Bracketed text goes to the IPv6 parser and is stored re-serialized
 * inside brackets. For non-special schemes, other text is checked for forbidden bytes and
 * percent-encoded as an opaque host. Otherwise it is percent-decoded and mapped to ASCII, and it
 * is parsed as IPv4 when its last label is a number.
 */
#include "url/host.h"

#include "base/utf8.h"
#include "url/idna.h"
#include "url/ip_address.h"
#include "url/percent_encoding.h"

namespace vlk::url {
namespace {

bool is_forbidden_host_byte(unsigned char byte) {
  switch (byte) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

Result<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return Error("invalid host character");
  }
  Host host{HostKind::opaque, {}};
  append_percent_encoded(host.serialized, input, EncodeSet::c0_control);
  return host;
}

}  // namespace

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Error("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::move(address).error();
    // Appended piece by piece: `"[" + text` makes g++ 12 print a false -Wrestrict warning.
    Host host{HostKind::ipv6, "["};
    host.serialized += serialize_ipv6(*address);
    host.serialized += ']';
    return host;
  }
  // The opaque path comes before the empty check, so an empty opaque host succeeds with an empty
  // serialization.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return Error("empty host");

  // Decoded bytes that are not UTF-8 would decode to U+FFFD, which no domain allows.
  const std::string domain = percent_decode(input);
  if (!utf8::is_valid(domain)) return Error("invalid international domain name");
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::move(ascii).error();
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::move(address).error();
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(ascii).value()};
}

}  // namespace vlk::url
