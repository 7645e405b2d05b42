// How a proxy is named to a user and which hosts no_proxy exempts.

#include "api/proxy_settings.h"

#include <gtest/gtest.h>

namespace vlk::api {
namespace {

TEST(ProxyDisplayName, KeepsSchemeHostAndPortAndNeverCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"HTTPS://proxy.example:443/", "https://proxy.example:443"},
      {"http://user:secret@proxy.example:8080/path?q#f", "http://proxy.example:8080"},
      {"user:p@ss@proxy.example", "http://proxy.example"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"socks5://u@10.0.0.1:1080", "socks5://10.0.0.1:1080"},
  };
  for (const auto& [proxy, shown] : cases) EXPECT_EQ(proxy_display_name(proxy), shown) << proxy;
}

TEST(NoProxy, ExemptsNamedHostsDomainsAndNetworks) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"", "example.org", false},
      {"*", "example.org", true},
      {"*,other", "example.org", false},  // "*" counts only alone
      {"example.org", "example.org", true},
      {"example.org", "EXAMPLE.org", true},
      {"example.org", "api.example.org", true},
      {".example.org", "api.example.org", true},
      {"example.org.", "example.org", true},
      {"example.org", "example.org.", true},
      {"example.org", "notexample.org", false},
      {"api.example.org", "example.org", false},
      {"a.test, example.org", "example.org", true},
      {"a.test example.org", "example.org", true},
      {",,a.test,,", "a.test", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.1.2.3", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"0x7f.0.0.1", "127.0.0.1", false},  // only the dotted decimal form names an address
      {"::1", "[::1]", true},
      {"::1", "[::2]", false},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"127.0.0.1", "[::1]", false},
      {"localhost", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_exempts(c.no_proxy, c.host), c.exempt) << "no_proxy=" << c.no_proxy << " host=" << c.host;
  }
}

}  // namespace
}  // namespace vlk::api
