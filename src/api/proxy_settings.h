#pragma once
// The proxy settings that the environment gives, read the same way on every
// platform: lower-case names first, upper-case names accepted. Also how a
// proxy is named to a user (never with its credentials) and which hosts the
// no_proxy list exempts.

#include <string>
#include <string_view>

namespace vlk::api {

/// The proxy for a URL's scheme from http_proxy / https_proxy / all_proxy
/// (lower case preferred, upper case accepted); empty for none.
std::string proxy_from_environment(const std::string& scheme);

/// The same, with the name of the variable it came from (empty for none).
struct ProxyVariable {
  std::string value;
  std::string name;
};
ProxyVariable proxy_variable_for(const std::string& scheme);

/// The hosts that bypass the proxy, from no_proxy / NO_PROXY.
std::string no_proxy_from_environment();

/// The proxy as it may be shown to a user: its scheme ("http" when none is
/// written) and its host and port as written, without user name, password,
/// path or anything after them. "user:pw@proxy:3128" -> "http://proxy:3128".
std::string proxy_display_name(std::string_view proxy);

/// Whether a no_proxy list exempts `host` (a URL's host as serialized: a
/// domain, a dotted IPv4 address or an IPv6 address in brackets). The list is
/// separated by commas and blanks; "*" alone exempts every host; a domain
/// entry matches itself and its subdomains (a leading or trailing dot is
/// ignored; case is not); an address entry matches the same address, or with
/// "/bits" every address of that network.
bool no_proxy_exempts(std::string_view no_proxy, std::string_view host);

/// The entry of the list that exempts `host`, as written; empty when none does.
std::string no_proxy_entry_for(std::string_view no_proxy, std::string_view host);

}  // namespace vlk::api
