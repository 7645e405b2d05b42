#include <array>

#include "url/url.h"

namespace vlk::url {
namespace {

struct SchemePort {
  std::string_view scheme;
  std::optional<uint16_t> port;
};

constexpr std::array<SchemePort, 6> kSpecialSchemes = {{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.scheme == scheme) return true;
  }
  return false;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.scheme == scheme) return special.port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string serialize(const Url& url, Fragment fragment) {
  std::string output = url.scheme;
  output.push_back(':');
  if (url.host) {
    output += "//";
    if (url.has_credentials()) {
      output += url.username;
      if (!url.password.empty()) {
        output.push_back(':');
        output += url.password;
      }
      output.push_back('@');
    }
    output += url.host->serialized;
    if (url.port) {
      output.push_back(':');
      output += std::to_string(*url.port);
    }
  }
  // Without a host, a path that starts with an empty segment would read back
  // as "//host"; "/." keeps it a path.
  if (!url.host && !url.has_opaque_path && url.path.size() > 1 && url.path[0].empty()) output += "/.";
  output += pathname(url);
  if (url.query) {
    output.push_back('?');
    output += *url.query;
  }
  if (url.fragment && fragment == Fragment::include) {
    output.push_back('#');
    output += *url.fragment;
  }
  return output;
}

std::string protocol(const Url& url) { return url.scheme + ":"; }

std::string host(const Url& url) {
  if (!url.host) return {};
  if (!url.port) return url.host->serialized;
  return url.host->serialized + ":" + std::to_string(*url.port);
}

std::string hostname(const Url& url) { return url.host ? url.host->serialized : std::string(); }

std::string port(const Url& url) { return url.port ? std::to_string(*url.port) : std::string(); }

std::string pathname(const Url& url) {
  if (url.has_opaque_path) return url.opaque_path;
  std::string output;
  for (const auto& segment : url.path) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

std::string search(const Url& url) {
  if (!url.query || url.query->empty()) return {};
  return "?" + *url.query;
}

std::string hash(const Url& url) {
  if (!url.fragment || url.fragment->empty()) return {};
  return "#" + *url.fragment;
}

}  // namespace vlk::url
