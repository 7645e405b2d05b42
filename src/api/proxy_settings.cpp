#include "api/proxy_settings.h"

#include <initializer_list>

#include "platform/terminal.h"

namespace vlk::api {

namespace {

std::string first_non_empty(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = platform::environment_variable(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

std::string proxy_from_environment(const std::string& scheme) {
  if (scheme == "https") return first_non_empty({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  return first_non_empty({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
}

std::string no_proxy_from_environment() { return first_non_empty({"no_proxy", "NO_PROXY"}); }

}  // namespace vlk::api
