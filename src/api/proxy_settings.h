#pragma once
// The proxy settings that the environment gives, read the same way on every
// platform: lower-case names first, upper-case names accepted.

#include <string>

namespace vlk::api {

/// The proxy for a URL's scheme from http_proxy / https_proxy / all_proxy
/// (lower case preferred, upper case accepted); empty for none.
std::string proxy_from_environment(const std::string& scheme);

/// The hosts that bypass the proxy, from no_proxy / NO_PROXY.
std::string no_proxy_from_environment();

}  // namespace vlk::api
