// The proxy choice of the Windows session: proxy addresses, no_proxy lists,
// the Internet Settings' values, and which source wins. Pure functions, run
// in every build.

#include <gtest/gtest.h>

#include "api/winhttp_proxy.h"

namespace vlk::api {
namespace {

TEST(WinHttpProxyTest, ProxyAddressesAreReadLikeTheVariablesWriteThem) {
  struct Case {
    const char* text;
    std::optional<ProxyServer> expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", ProxyServer{"http", "127.0.0.1", 3128, "", ""}},
      {"127.0.0.1:3128", ProxyServer{"http", "127.0.0.1", 3128, "", ""}},
      {"  HTTP://Proxy.Example:8080/  ", ProxyServer{"http", "proxy.example", 8080, "", ""}},
      {"proxy.example", ProxyServer{"http", "proxy.example", 1080, "", ""}},
      {"https://proxy.example", ProxyServer{"https", "proxy.example", 443, "", ""}},
      {"http://us%40er:p%3Ass@proxy:3128", ProxyServer{"http", "proxy", 3128, "us@er", "p:ss"}},
      {"http://user@proxy:3128", ProxyServer{"http", "proxy", 3128, "user", ""}},
      {"http://[::1]:3128", ProxyServer{"http", "[::1]", 3128, "", ""}},
      {"socks5://[FD00::1]", ProxyServer{"socks5", "[fd00::1]", 1080, "", ""}},
      {"http://proxy:0", std::nullopt},
      {"http://proxy:65536", std::nullopt},
      {"http://proxy:80x", std::nullopt},
      {"http://:3128", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[nonsense]:1", std::nullopt},
      {"://proxy", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_proxy(c.text, default_proxy_port(c.text)), c.expected) << c.text;
  }
  // The Internet Settings' default port is 80.
  EXPECT_EQ(parse_proxy("proxy", 80)->port, 80);
}

TEST(WinHttpProxyTest, TheDisplayedProxyNeverCarriesCredentials) {
  auto proxy = parse_proxy("http://user:secret@127.0.0.1:3128", 1080);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->display(), "http://127.0.0.1:3128");
  EXPECT_EQ(parse_proxy("[::1]:8080", 1080)->display(), "http://[::1]:8080");
}

TEST(WinHttpProxyTest, InternetSettingsGiveTheProxyForTheScheme) {
  struct Case {
    const char* name;
    InternetSettings settings;
    const char* scheme;
    const char* host;
    std::optional<std::string> proxy;  // display(), absent for direct
  };
  const Case cases[] = {
      {"not enabled", {0u, "proxy:8080", ""}, "http", "example.org", std::nullopt},
      {"no ProxyEnable value", {std::nullopt, "proxy:8080", ""}, "http", "example.org", std::nullopt},
      {"enabled, no server", {1u, "", ""}, "http", "example.org", std::nullopt},
      {"one proxy for http", {1u, "proxy:8080", ""}, "http", "example.org", "http://proxy:8080"},
      {"one proxy for https", {1u, "proxy:8080", ""}, "https", "example.org", "http://proxy:8080"},
      {"any non-zero enables", {7u, "proxy:8080", ""}, "http", "example.org", "http://proxy:8080"},
      {"port 80 by default", {1u, "proxy", ""}, "http", "example.org", "http://proxy:80"},
      {"per scheme: http", {1u, "http=h1:81;https=h2:82", ""}, "http", "example.org", "http://h1:81"},
      {"per scheme: https", {1u, "http=h1:81;https=h2:82", ""}, "https", "example.org", "http://h2:82"},
      {"per scheme, spaces and case", {1u, " HTTPS = h2:82 ; ftp=f:21", ""}, "https", "example.org", "http://h2:82"},
      {"per scheme, with a scheme prefix", {1u, "https=http://h2:82", ""}, "https", "example.org", "http://h2:82"},
      {"per scheme, none for https", {1u, "http=h1:81;socks=s:1080", ""}, "https", "example.org", std::nullopt},
      {"per scheme, empty entry", {1u, "http=;https=h2:82", ""}, "http", "example.org", std::nullopt},
      {"override exact", {1u, "proxy:8080", "example.org"}, "http", "example.org", std::nullopt},
      {"override exact, other host", {1u, "proxy:8080", "example.org"}, "http", "api.example.org", "http://proxy:8080"},
      {"override wildcard", {1u, "proxy:8080", "*.example.org"}, "http", "api.example.org", std::nullopt},
      {"override wildcard needs the dot", {1u, "proxy:8080", "*.example.org"}, "http", "example.org", "http://proxy:8080"},
      {"override address prefix", {1u, "proxy:8080", "10.*;127.*"}, "http", "127.0.0.1", std::nullopt},
      {"override case", {1u, "proxy:8080", "EXAMPLE.ORG"}, "http", "example.org", std::nullopt},
      {"override list with spaces", {1u, "proxy:8080", "a.test; example.org ;b.test"}, "http", "example.org", std::nullopt},
      {"override IPv6", {1u, "proxy:8080", "[::1]"}, "http", "[::1]", std::nullopt},
      {"<local>: a name without a dot", {1u, "proxy:8080", "<local>"}, "http", "intranet", std::nullopt},
      {"<local>: a dotted name", {1u, "proxy:8080", "<local>"}, "http", "example.org", "http://proxy:8080"},
      {"<local>: not an address", {1u, "proxy:8080", "<local>"}, "http", "[::1]", "http://proxy:8080"},
      {"<local> among others", {1u, "proxy:8080", "*.corp;<local>"}, "http", "wiki", std::nullopt},
      {"unusable server", {1u, "http://:0", ""}, "http", "example.org", std::nullopt},
  };
  for (const auto& c : cases) {
    auto proxy = proxy_from_internet_settings(c.settings, c.scheme, c.host, 80);
    std::optional<std::string> shown;
    if (proxy) shown = proxy->display();
    EXPECT_EQ(shown, c.proxy) << c.name;
  }
}

TEST(WinHttpProxyTest, TheVariablesWinOverTheInternetSettings) {
  InternetSettings registry{1u, "registry-proxy:8080", "bypassed.test"};
  struct Case {
    const char* name;
    ProxySources sources;
    const char* host;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"variable only", {"http://env:3128", "", {}}, "example.org", "http://env:3128"},
      {"variable over registry", {"http://env:3128", "", registry}, "example.org", "http://env:3128"},
      {"no variable: registry", {"", "", registry}, "example.org", "http://registry-proxy:8080"},
      {"blank variable counts as unset", {"  ", "", registry}, "example.org", "http://registry-proxy:8080"},
      {"no_proxy bypasses the variable", {"http://env:3128", "example.org", registry}, "example.org", std::nullopt},
      {"no_proxy alone chooses nothing", {"", "example.org", registry}, "example.org", "http://registry-proxy:8080"},
      {"registry override", {"", "", registry}, "bypassed.test", std::nullopt},
      {"registry override does not bypass the variable", {"http://env:3128", "", registry}, "bypassed.test",
       "http://env:3128"},
      {"nothing at all", {"", "", {}}, "example.org", std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = choose_proxy(c.sources, "http", c.host, 80);
    ASSERT_TRUE(chosen) << c.name;
    std::optional<std::string> shown;
    if (*chosen) shown = (*chosen)->display();
    EXPECT_EQ(shown, c.proxy) << c.name;
  }
}

TEST(WinHttpProxyTest, AVariableThatIsNoProxyAddressFailsWithoutShowingIt) {
  ProxySources sources{"http://user:secret@[broken", "", {}};
  auto chosen = choose_proxy(sources, "https", "example.org", 443);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(), "the proxy in https_proxy (or all_proxy) is not a proxy address");
  EXPECT_EQ(chosen.error().message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vlk::api
