#include "api/winhttp_proxy.h"

#include "api/proxy_settings.h"

#include <array>
#include <vector>

#include "url/ip_address.h"
#include "url/percent_encoding.h"

namespace vlk::api {

namespace {

char lower_letter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lower_letter(c);
  return result;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

/// The pieces of `text` between any of the `separators`, trimmed, empty ones left out.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trimmed(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

/// A decimal number of at most five digits.
std::optional<uint32_t> parse_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

std::optional<uint16_t> parse_port(std::string_view digits) {
  auto value = parse_number(digits);
  if (!value || *value == 0 || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

/// A host and an optional port: "name", "name:80", "[v6]", "[v6]:80", or a
/// bare IPv6 address (more than one colon, no port).
struct HostAndPort {
  std::string_view host;  // IPv6 without its brackets
  bool is_ipv6 = false;
  std::optional<uint16_t> port;
  bool valid = true;
};

HostAndPort split_host_and_port(std::string_view text) {
  HostAndPort result;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return {text, true, std::nullopt, false};
    result.host = text.substr(1, close - 1);
    result.is_ipv6 = true;
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return result;
    if (rest.front() != ':' || !(result.port = parse_port(rest.substr(1)))) result.valid = false;
    return result;
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    result.host = text;  // bare IPv6
    result.is_ipv6 = true;
    return result;
  }
  result.host = text.substr(0, colon);
  if (colon != std::string_view::npos && !(result.port = parse_port(text.substr(colon + 1)))) result.valid = false;
  return result;
}

// An IP address as 16 bytes (IPv4 mapped into the last four), for prefix comparison.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};
  bool is_ipv4 = false;
};

std::optional<IpAddress> parse_ip(std::string_view text, bool is_ipv6) {
  IpAddress address;
  if (is_ipv6) {
    auto parsed = url::parse_ipv6(text);
    if (!parsed) return std::nullopt;
    for (size_t i = 0; i < 8; ++i) {
      address.bytes[2 * i] = static_cast<uint8_t>((*parsed)[i] >> 8);
      address.bytes[2 * i + 1] = static_cast<uint8_t>((*parsed)[i] & 0xFF);
    }
    return address;
  }
  if (text.empty() || !url::ends_in_a_number(text)) return std::nullopt;
  auto parsed = url::parse_ipv4(text);
  if (!parsed) return std::nullopt;
  address.is_ipv4 = true;
  for (size_t i = 0; i < 4; ++i) address.bytes[12 + i] = static_cast<uint8_t>(*parsed >> (24 - 8 * i));
  return address;
}

/// `host` as the matchers compare it: lower case, without a trailing dot,
/// IPv6 without brackets.
std::string_view comparable_host(std::string_view host, bool& is_ipv6) {
  is_ipv6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (is_ipv6) return host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

/// Matches `text` against `pattern`, where '*' stands for any run of
/// characters; ASCII letters compare regardless of case.
bool glob_matches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower_letter(pattern[p]) == lower_letter(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Internet Settings lists (ProxyServer, ProxyOverride) separate their
// entries with semicolons or whitespace, or both.
constexpr std::string_view kListSeparators = "; \t\r\n";

bool overridden(std::string_view proxy_override, std::string_view host) {
  bool is_ipv6 = false;
  std::string_view bare = comparable_host(host, is_ipv6);
  for (std::string_view entry : split(proxy_override, kListSeparators)) {
    if (entry == "<local>") {
      if (!is_ipv6 && bare.find('.') == std::string_view::npos && !parse_ip(bare, false)) return true;
      continue;
    }
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (glob_matches(entry, bare)) return true;
  }
  return false;
}

/// The proxies a ProxyServer value names: the one for every scheme (the
/// first entry without "scheme="), and those of single schemes.
struct ProxyList {
  std::optional<ProxyServer> every_scheme;
  std::vector<std::pair<std::string, ProxyServer>> by_scheme;  // lower-case scheme, proxy
};

/// Reads a ProxyServer value; absent when an entry cannot be read (an empty
/// scheme or address, or an address that names no usable host or port).
std::optional<ProxyList> parse_proxy_list(std::string_view value) {
  ProxyList list;
  for (std::string_view entry : split(value, kListSeparators)) {
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      auto proxy = parse_proxy(entry, 80);
      if (!proxy) return std::nullopt;
      if (!list.every_scheme) list.every_scheme = std::move(proxy);
      continue;
    }
    std::string scheme = lowered(entry.substr(0, equals));
    std::string_view address = entry.substr(equals + 1);
    if (scheme.empty() || address.empty()) return std::nullopt;
    // A SOCKS entry's address is a SOCKS server, whatever it spells.
    bool socks = scheme == "socks";
    auto proxy = parse_proxy(address, socks ? 1080 : 80);
    if (!proxy) return std::nullopt;
    if (socks && address.find("://") == std::string_view::npos) proxy->scheme = "socks";
    list.by_scheme.emplace_back(std::move(scheme), std::move(*proxy));
  }
  return list;
}

const ProxyServer* entry_for(const ProxyList& list, std::string_view scheme) {
  for (const auto& [name, proxy] : list.by_scheme) {
    if (name == scheme) return &proxy;
  }
  return nullptr;
}

}  // namespace

std::string ProxyServer::display() const { return scheme + "://" + host + ":" + std::to_string(port); }

uint16_t default_proxy_port(std::string_view proxy_text) {
  std::string text = lowered(trimmed(proxy_text));
  return text.rfind("https://", 0) == 0 ? 443 : 1080;
}

std::optional<ProxyServer> parse_proxy(std::string_view text, uint16_t default_port) {
  text = trimmed(text);
  ProxyServer proxy;
  if (size_t separator = text.find("://"); separator != std::string_view::npos) {
    proxy.scheme = lowered(text.substr(0, separator));
    if (proxy.scheme.empty()) return std::nullopt;
    text.remove_prefix(separator + 3);
  }
  // The authority ends at the first slash; a path after it says nothing.
  text = text.substr(0, text.find('/'));
  if (size_t at = text.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = text.substr(0, at);
    size_t colon = userinfo.find(':');
    proxy.username = url::percent_decode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = url::percent_decode(userinfo.substr(colon + 1));
    text.remove_prefix(at + 1);
  }
  HostAndPort authority = split_host_and_port(text);
  if (!authority.valid || authority.host.empty()) return std::nullopt;
  if (authority.is_ipv6) {
    if (!parse_ip(authority.host, true)) return std::nullopt;
    proxy.host = '[';
    proxy.host += lowered(authority.host);
    proxy.host += ']';
  } else {
    for (char c : authority.host) {
      if (is_space(c) || c == '[' || c == ']' || c == '?' || c == '#') return std::nullopt;
    }
    proxy.host = lowered(authority.host);
  }
  proxy.port = authority.port.value_or(default_port);
  return proxy;
}

Result<std::optional<ProxyServer>> proxy_from_internet_settings(const InternetSettings& settings,
                                                                std::string_view scheme, std::string_view host,
                                                                uint16_t) {
  if (!settings.proxy_enable || *settings.proxy_enable == 0) return std::optional<ProxyServer>();
  auto list = parse_proxy_list(settings.proxy_server);
  if (!list) return Error("the ProxyServer value of the Internet Settings is not a list of proxy addresses");

  // The scheme's own entry, else the one for every scheme, else SOCKS, which
  // the Internet Settings use for every scheme without an entry of its own.
  const ProxyServer* chosen = entry_for(*list, scheme);
  if (chosen == nullptr && list->every_scheme) chosen = &*list->every_scheme;
  if (chosen == nullptr) chosen = entry_for(*list, "socks");
  if (chosen == nullptr || overridden(settings.proxy_override, host)) return std::optional<ProxyServer>();
  return std::optional<ProxyServer>(*chosen);
}

Result<std::optional<ProxyServer>> choose_proxy(const ProxySources& sources, std::string_view scheme,
                                                std::string_view host, uint16_t port) {
  std::optional<ProxyServer> proxy;
  if (!trimmed(sources.environment_proxy).empty()) {
    if (no_proxy_exempts(sources.no_proxy, host)) return proxy;
    proxy = parse_proxy(sources.environment_proxy, default_proxy_port(sources.environment_proxy));
    if (!proxy) {
      std::string variable = scheme == "https" ? "https_proxy" : "http_proxy";
      return Error("the proxy in " + variable + " (or all_proxy) is not a proxy address");
    }
  } else {
    auto from_settings = proxy_from_internet_settings(sources.internet_settings, scheme, host, port);
    if (!from_settings) return std::move(from_settings).error();
    proxy = std::move(*from_settings);
  }
  if (proxy && proxy->scheme != "http") {
    return Error("proxy " + proxy->display() + ": only http:// proxies can be used on Windows");
  }
  return proxy;
}

}  // namespace vlk::api
