#include "api/proxy_settings.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "platform/terminal.h"
#include "url/ip_address.h"

namespace vlk::api {

namespace {

ProxyVariable first_non_empty(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = platform::environment_variable(name);
    if (value && !value->empty()) return {*value, name};
  }
  return {};
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// An address as 16 bytes (IPv4 in the first 4), and how many of its bits count.
struct Address {
  unsigned char bytes[16] = {};
  unsigned bits = 0;
};

std::optional<Address> ipv4_address(std::string_view text) {
  auto parsed = url::parse_ipv4(text);
  // Only the plain dotted form names an address here, as in every no_proxy reader.
  if (!parsed || url::serialize_ipv4(*parsed) != text) return std::nullopt;
  Address address;
  for (int i = 0; i < 4; ++i) address.bytes[i] = static_cast<unsigned char>(*parsed >> (24 - 8 * i));
  address.bits = 32;
  return address;
}

std::optional<Address> ipv6_address(std::string_view text) {
  auto parsed = url::parse_ipv6(text);
  if (!parsed) return std::nullopt;
  Address address;
  for (int i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<unsigned char>((*parsed)[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<unsigned char>((*parsed)[i] & 0xff);
  }
  address.bits = 128;
  return address;
}

// An address entry "ADDRESS" or "ADDRESS/BITS" against the host's address.
bool address_entry_matches(std::string_view entry, const Address& host, bool ipv6) {
  unsigned bits = host.bits;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    bits = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    if (bits > host.bits) return false;
    if (bits == 0) bits = host.bits;  // "/0" reads as the whole address
    entry = entry.substr(0, slash);
  }
  auto network = ipv6 ? ipv6_address(entry) : ipv4_address(entry);
  if (!network) return false;
  for (unsigned bit = 0; bit < bits; ++bit) {
    unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if ((network->bytes[bit / 8] & mask) != (host.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

bool domain_entry_matches(std::string_view entry, std::string_view host) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (entry.size() == host.size()) return equal_ignoring_case(entry, host);
  if (entry.size() > host.size()) return false;
  return host[host.size() - entry.size() - 1] == '.' && equal_ignoring_case(entry, host.substr(host.size() - entry.size()));
}

}  // namespace

ProxyVariable proxy_variable_for(const std::string& scheme) {
  if (scheme == "https") return first_non_empty({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  return first_non_empty({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
}

std::string proxy_from_environment(const std::string& scheme) { return proxy_variable_for(scheme).value; }

std::string no_proxy_from_environment() { return first_non_empty({"no_proxy", "NO_PROXY"}).value; }

std::string proxy_display_name(std::string_view proxy) {
  std::string scheme = "http";
  if (size_t separator = proxy.find("://"); separator != std::string_view::npos) {
    scheme.clear();
    for (char c : proxy.substr(0, separator)) scheme.push_back(lower(c));
    proxy.remove_prefix(separator + 3);
  }
  std::string_view authority = proxy.substr(0, proxy.find_first_of("/?#"));
  // Everything up to the last '@' is user name and password.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return scheme + "://" + std::string(authority);
}

bool no_proxy_exempts(std::string_view no_proxy, std::string_view host) {
  return !no_proxy_entry_for(no_proxy, host).empty();
}

std::string no_proxy_entry_for(std::string_view no_proxy, std::string_view host) {
  if (host.empty() || no_proxy.empty()) return {};
  if (no_proxy == "*") return "*";

  std::optional<Address> address;
  bool ipv6 = false;
  if (host.front() == '[') {
    if (host.back() != ']') return {};
    address = ipv6_address(host.substr(1, host.size() - 2));
    ipv6 = true;
  } else {
    address = ipv4_address(host);
    if (!address && host.back() == '.') host.remove_suffix(1);
  }

  while (!no_proxy.empty()) {
    while (!no_proxy.empty() && (is_blank(no_proxy.front()) || no_proxy.front() == ',')) no_proxy.remove_prefix(1);
    size_t end = 0;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    std::string_view entry = no_proxy.substr(0, end);
    no_proxy.remove_prefix(end);
    if (entry.empty()) continue;
    bool matches = address ? address_entry_matches(entry, *address, ipv6) : domain_entry_matches(entry, host);
    if (matches) return std::string(entry);
  }
  return {};
}

}  // namespace vlk::api
