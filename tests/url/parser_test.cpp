// The parser's own failure messages and the behaviours the client leans on,
// beyond what the web-platform-tests data checks.

#include <gtest/gtest.h>

#include "url/url.h"

namespace vlk::url {
namespace {

struct FailureCase {
  const char* input;
  const char* message;
};

class ParseFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailure, NamesTheReason) {
  auto url = parse(GetParam().input, nullptr);
  ASSERT_FALSE(url.ok()) << serialize(*url);
  EXPECT_EQ(url.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseFailure,
    ::testing::Values(FailureCase{"", "relative URL without a base"},
                      FailureCase{"  \t ", "relative URL without a base"},
                      FailureCase{"localhost/x", "relative URL without a base"},
                      FailureCase{"1http://h/", "relative URL without a base"},
                      FailureCase{"http://", "empty host"},
                      FailureCase{"http://user@/x", "empty host"},
                      FailureCase{"http://h:65536/", "invalid port number"},
                      FailureCase{"http://h:8a/", "invalid port number"},
                      FailureCase{"http://1.2.3.256/", "invalid IPv4 address"},
                      FailureCase{"http://0x100000000/", "invalid IPv4 address"},
                      FailureCase{"http://[1::2::3]/", "invalid IPv6 address"},
                      FailureCase{"http://[::1/", "invalid IPv6 address"},
                      FailureCase{"http://a%3Cb/", "invalid domain character"},
                      FailureCase{"http://xn--a.\xC3\x9F/", "invalid international domain name"},
                      FailureCase{"http://a\xE2\x80\x8D" "b/", "invalid international domain name"},
                      FailureCase{"http://%FF/", "invalid international domain name"},
                      FailureCase{"sc://a b/", "invalid host character"}));

TEST(Parse, SchemeLikePrefixIsAScheme) {
  auto url = parse("localhost:8080/api", nullptr);
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(url->scheme, "localhost");
  EXPECT_TRUE(url->has_opaque_path);
  EXPECT_EQ(pathname(*url), "8080/api");
  EXPECT_FALSE(url->host.has_value());
}

TEST(Parse, ResolvesRedirectLocationsAgainstTheRequestUrl) {
  auto base = parse("https://h:8443/api/agents/chat?x#y", nullptr);
  ASSERT_TRUE(base.ok());
  const std::pair<const char*, const char*> cases[] = {
      {"/moved", "https://h:8443/moved"},
      {"next", "https://h:8443/api/agents/next"},
      {"../up?q", "https://h:8443/api/up?q"},
      {"//other/p", "https://other/p"},
      {"?only", "https://h:8443/api/agents/chat?only"},
      {"http://elsewhere:80/", "http://elsewhere/"},
  };
  for (const auto& [location, expected] : cases) {
    auto resolved = parse(location, &*base);
    ASSERT_TRUE(resolved.ok()) << location << ": " << resolved.error().message();
    EXPECT_EQ(serialize(*resolved), expected) << location;
  }
}

TEST(Parse, MalformedUtf8BecomesReplacementCharacters) {
  auto url = parse("http://h/a\xFF\xE2\x82" "b?\xC0", nullptr);
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(serialize(*url), "http://h/a%EF%BF%BD%EF%BF%BDb?%EF%BF%BD");
}

TEST(Serialize, CanLeaveOutTheFragment) {
  auto url = parse("http://h/p?q#frag", nullptr);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(serialize(*url, Fragment::exclude), "http://h/p?q");
  EXPECT_EQ(serialize(*url), "http://h/p?q#frag");
}

// A path that starts with an empty segment and no host is written with "/."
// in front, so that reading the text back gives the same URL.
TEST(Serialize, KeepsEmptyFirstSegmentWithoutHost) {
  auto url = parse("web+demo:/.//not-a-host/", nullptr);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(serialize(*url), "web+demo:/.//not-a-host/");
  EXPECT_EQ(pathname(*url), "//not-a-host/");
  auto again = parse(serialize(*url), nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *url);
}

}  // namespace
}  // namespace vlk::url
