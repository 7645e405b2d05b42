#pragma once
// Which proxy one request goes through, decided by the program itself and
// handed to the HTTP stack (WinHTTP on Windows): the proxy variables first,
// read as on every platform (proxy_settings.h) and bypassed by no_proxy, then
// the user's Internet Settings (ProxyEnable, ProxyServer, ProxyOverride).
// Everything here is pure, texts and numbers in and a choice out, so it builds
// and is tested on every platform; reading the registry is the Windows
// session's own thin step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::api {

/// A forward proxy named by a proxy variable or by the Internet Settings.
struct ProxyServer {
  std::string scheme = "http";  // lower case: http, https, socks5, ...
  std::string host;             // a name (lower case), dotted IPv4, or IPv6 in brackets
  uint16_t port = 0;
  std::string username;  // percent-decoded; empty when the proxy names none
  std::string password;

  /// "scheme://host:port", never with the credentials: the proxy as messages name it.
  std::string display() const;
  bool operator==(const ProxyServer&) const = default;
};

/// Reads a proxy as the variables and the registry write it:
/// "[scheme://][user[:password]@]host[:port][/]". Without a scheme it is
/// http; without a port, `default_port`. Absent when the text names no
/// usable host or port.
std::optional<ProxyServer> parse_proxy(std::string_view text, uint16_t default_port);

/// The port a proxy variable implies when it names none: 443 for an https
/// proxy, 1080 otherwise (as libcurl reads the same variables on Linux).
uint16_t default_proxy_port(std::string_view proxy_text);

/// The user's Internet Settings values that concern proxies, as the registry
/// holds them (absent values are empty / not set).
struct InternetSettings {
  std::optional<uint32_t> proxy_enable;  // ProxyEnable (REG_DWORD)
  std::string proxy_server;              // ProxyServer: "host:port" or "http=h:p;https=h:p;..."
  std::string proxy_override;            // ProxyOverride: "a.example;*.corp;<local>"
};

/// The proxy that the Internet Settings give a request for `scheme`://`host`:`port`,
/// absent for a direct connection. ProxyEnable must be non-zero. ProxyServer
/// is a list of entries separated by semicolons or whitespace (or both), each
/// either a proxy for every scheme ("host:port") or one for one scheme
/// ("https=host:port"). A request takes its scheme's entry, else the first
/// entry for every scheme, else a "socks=" entry (the Internet Settings send
/// every scheme without an entry of its own to the SOCKS server; it comes
/// back with the scheme "socks"), else goes direct. A proxy without a port
/// uses 80 (a SOCKS server 1080). ProxyOverride lists hosts that go direct,
/// separated the same way: "*" stands for any run of characters, and
/// "<local>" for every host name without a dot.
/// Fails when a ProxyServer entry cannot be read (it is never taken for
/// "no proxy"); the message does not repeat the value.
Result<std::optional<ProxyServer>> proxy_from_internet_settings(const InternetSettings& settings,
                                                                std::string_view scheme, std::string_view host,
                                                                uint16_t port);

/// Everything a proxy choice depends on, read once per request.
struct ProxySources {
  std::string environment_proxy;  // proxy_from_environment(scheme): empty when unset
  std::string no_proxy;           // no_proxy_from_environment()
  InternetSettings internet_settings;
};

/// The proxy for one request, absent for a direct connection. A proxy
/// variable wins over the Internet Settings (and its no_proxy list bypasses
/// it); the Internet Settings apply only when no variable names a proxy.
/// Fails when the variable's value is not a proxy address (the message never
/// repeats the value, which may hold a password), when the Internet Settings
/// cannot be read (above), and when the proxy chosen is not an http:// one,
/// the only kind WinHTTP speaks to ("proxy socks://h:1080: only http://
/// proxies can be used on Windows").
Result<std::optional<ProxyServer>> choose_proxy(const ProxySources& sources, std::string_view scheme,
                                                std::string_view host, uint16_t port);

}  // namespace vlk::api
