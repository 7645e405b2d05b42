#pragma once
// URLs as web browsers read them: the basic URL parser (special and other
// schemes, resolution against a base URL) and the href serializer.
// parse() fails with an Error whose message names the reason, e.g.
// "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid international
// domain name", "invalid domain character". Input that is not UTF-8 is read
// with U+FFFD for each malformed sequence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "url/host.h"

namespace vlk::url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<Host> host;
  std::optional<uint16_t> port;  // absent when it is the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;  // used when has_opaque_path, e.g. "x" in "mailto:x"
  std::vector<std::string> path;  // segments, used otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  bool operator==(const Url&) const = default;
};

/// Parses `input`, resolving it against `base` when given (may be null).
Result<Url> parse(std::string_view input, const Url* base = nullptr);

enum class Fragment { include, exclude };

/// The href: the URL's text, optionally without its fragment.
std::string serialize(const Url& url, Fragment fragment = Fragment::include);

/// True for ftp, file, http, https, ws and wss.
bool is_special_scheme(std::string_view scheme);

/// The default port of a special scheme (none for file and other schemes).
std::optional<uint16_t> default_port(std::string_view scheme);

// The components as the web's URL object reports them.
std::string protocol(const Url& url);  // "https:"
std::string host(const Url& url);      // host and ":port" when a port is set
std::string hostname(const Url& url);  // host without port
std::string port(const Url& url);      // "" when none
std::string pathname(const Url& url);
std::string search(const Url& url);    // "?query", "" for an absent or empty query
std::string hash(const Url& url);      // "#fragment", "" for an absent or empty fragment

}  // namespace vlk::url
