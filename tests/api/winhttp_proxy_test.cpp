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
      {"not enabled, unreadable server", {0u, "http=", ""}, "http", "example.org", std::nullopt},
      {"no ProxyEnable value", {std::nullopt, "proxy:8080", ""}, "http", "example.org", std::nullopt},
      {"enabled, no server", {1u, "", ""}, "http", "example.org", std::nullopt},
      {"enabled, blank server", {1u, " ; ", ""}, "http", "example.org", std::nullopt},
      {"one proxy for http", {1u, "proxy:8080", ""}, "http", "example.org", "http://proxy:8080"},
      {"one proxy for https", {1u, "proxy:8080", ""}, "https", "example.org", "http://proxy:8080"},
      {"any non-zero enables", {7u, "proxy:8080", ""}, "http", "example.org", "http://proxy:8080"},
      {"port 80 by default", {1u, "proxy", ""}, "http", "example.org", "http://proxy:80"},
      {"several for every scheme: the first", {1u, "p1:81 p2:82", ""}, "https", "example.org", "http://p1:81"},
      // Per scheme, separated by semicolons, whitespace or both.
      {"per scheme: http", {1u, "http=h1:81;https=h2:82", ""}, "http", "example.org", "http://h1:81"},
      {"per scheme: https", {1u, "http=h1:81;https=h2:82", ""}, "https", "example.org", "http://h2:82"},
      {"spaces: http", {1u, "http=h1:81 https=h2:82", ""}, "http", "example.org", "http://h1:81"},
      {"spaces: https", {1u, "http=h1:81 https=h2:82", ""}, "https", "example.org", "http://h2:82"},
      {"tabs and line breaks", {1u, "ftp=f:21\thttp=h1:81\r\nhttps=h2:82", ""}, "https", "example.org",
       "http://h2:82"},
      {"mixed separators", {1u, " HTTPS=h2:82 ;ftp=f:21; http=h1:81 ", ""}, "http", "example.org", "http://h1:81"},
      {"per scheme, with a scheme prefix", {1u, "https=http://h2:82", ""}, "https", "example.org", "http://h2:82"},
      {"per scheme over every scheme", {1u, "all:80 https=h2:82", ""}, "https", "example.org", "http://h2:82"},
      {"every scheme where none of its own", {1u, "https=h2:82;all:80", ""}, "http", "example.org", "http://all:80"},
      {"per scheme, none for https", {1u, "http=h1:81;ftp=f:21", ""}, "https", "example.org", std::nullopt},
      // A SOCKS entry serves the schemes without an entry of their own.
      {"socks serves https", {1u, "http=h1:81;socks=s:1080", ""}, "https", "example.org", "socks://s:1080"},
      {"socks, http has its own", {1u, "http=h1:81 socks=s:1080", ""}, "http", "example.org", "http://h1:81"},
      {"socks alone", {1u, "socks=s", ""}, "http", "example.org", "socks://s:1080"},
      {"socks with its own scheme", {1u, "socks=socks5://s:9", ""}, "https", "example.org", "socks5://s:9"},
      {"socks, host bypassed", {1u, "socks=s:1080", "example.org"}, "https", "example.org", std::nullopt},
      // ProxyOverride.
      {"override exact", {1u, "proxy:8080", "example.org"}, "http", "example.org", std::nullopt},
      {"override exact, other host", {1u, "proxy:8080", "example.org"}, "http", "api.example.org", "http://proxy:8080"},
      {"override wildcard", {1u, "proxy:8080", "*.example.org"}, "http", "api.example.org", std::nullopt},
      {"override wildcard needs the dot", {1u, "proxy:8080", "*.example.org"}, "http", "example.org", "http://proxy:8080"},
      {"override address prefix", {1u, "proxy:8080", "10.*;127.*"}, "http", "127.0.0.1", std::nullopt},
      {"override case", {1u, "proxy:8080", "EXAMPLE.ORG"}, "http", "example.org", std::nullopt},
      {"override list with spaces", {1u, "proxy:8080", "a.test; example.org ;b.test"}, "http", "example.org", std::nullopt},
      {"override list split by spaces", {1u, "proxy:8080", "intranet.example *.corp"}, "http", "wiki.corp", std::nullopt},
      {"override list split by spaces, first", {1u, "proxy:8080", "intranet.example *.corp"}, "http",
       "intranet.example", std::nullopt},
      {"override list split by spaces, neither", {1u, "proxy:8080", "intranet.example *.corp"}, "http",
       "example.org", "http://proxy:8080"},
      {"override list, tabs and semicolons", {1u, "proxy:8080", "a.test;\t*.corp\n;b.test"}, "http", "x.corp",
       std::nullopt},
      {"override IPv6", {1u, "proxy:8080", "[::1]"}, "http", "[::1]", std::nullopt},
      {"<local>: a name without a dot", {1u, "proxy:8080", "<local>"}, "http", "intranet", std::nullopt},
      {"<local>: a dotted name", {1u, "proxy:8080", "<local>"}, "http", "example.org", "http://proxy:8080"},
      {"<local>: not an address", {1u, "proxy:8080", "<local>"}, "http", "[::1]", "http://proxy:8080"},
      {"<local> among others", {1u, "proxy:8080", "*.corp <local>"}, "http", "wiki", std::nullopt},
  };
  for (const auto& c : cases) {
    auto proxy = proxy_from_internet_settings(c.settings, c.scheme, c.host, 80);
    ASSERT_TRUE(proxy) << c.name << ": " << proxy.error().message();
    std::optional<std::string> shown;
    if (*proxy) shown = (*proxy)->display();
    EXPECT_EQ(shown, c.proxy) << c.name;
  }
}

TEST(WinHttpProxyTest, AnUnreadableProxyServerIsReportedNotTakenForDirect) {
  // Each value is unusable for every request, whatever its scheme and host,
  // even one that ProxyOverride would send direct.
  const char* const values[] = {
      "http://:0",              // no host
      "proxy:0",                // port 0
      "proxy:99999",            // port too large
      "http=",                  // an empty entry
      "http=;https=h2:82",      // one empty entry among good ones
      "=h1:81",                 // no scheme
      "http = h1:81",           // spaces around "=" split the entry
      "https=h2:82 [::1",       // an unclosed IPv6 address in a second entry
      "socks=s:1080x",          // a SOCKS entry with a bad port
  };
  for (const char* value : values) {
    for (const char* scheme : {"http", "https"}) {
      InternetSettings settings{1u, value, "example.org"};
      auto proxy = proxy_from_internet_settings(settings, scheme, "example.org", 80);
      ASSERT_FALSE(proxy) << value << " for " << scheme;
      EXPECT_EQ(proxy.error().message(),
                "the ProxyServer value of the Internet Settings is not a list of proxy addresses")
          << value;
    }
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

TEST(WinHttpProxyTest, OnlyHttpProxiesAreChosen) {
  struct Case {
    const char* name;
    ProxySources sources;
    const char* scheme;
    std::string outcome;  // display() of the proxy, "direct", or the error message
  };
  const Case cases[] = {
      {"socks variable", {"socks5://user:pw@127.0.0.1:1080", "", {}}, "http",
       "proxy socks5://127.0.0.1:1080: only http:// proxies can be used on Windows"},
      {"https variable", {"https://proxy.example", "", {}}, "https",
       "proxy https://proxy.example:443: only http:// proxies can be used on Windows"},
      {"socks variable, bypassed", {"socks5://127.0.0.1:1080", "example.org", {}}, "http", "direct"},
      {"registry socks for https", {"", "", {1u, "http=h1:81 socks=s:1080", ""}}, "https",
       "proxy socks://s:1080: only http:// proxies can be used on Windows"},
      {"registry socks, http has its own", {"", "", {1u, "http=h1:81 socks=s:1080", ""}}, "http", "http://h1:81"},
      {"registry unreadable", {"", "", {1u, "http=", ""}}, "http",
       "the ProxyServer value of the Internet Settings is not a list of proxy addresses"},
      {"registry unreadable, variable wins", {"http://env:3128", "", {1u, "http=", ""}}, "http", "http://env:3128"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_proxy(c.sources, c.scheme, "example.org", 80);
    std::string outcome = !chosen ? chosen.error().message() : *chosen ? (*chosen)->display() : "direct";
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace vlk::api
