// The request target built from base URL + endpoint path: what is sent, the
// Basic authorization taken from credentials, and the builder errors.

#include "url/request_target.h"

#include <gtest/gtest.h>

#include "url/base64.h"

namespace vlk::url {
namespace {

struct TargetCase {
  const char* url_text;
  const char* sent;
  const char* pathname;
};

class RequestTargetSent : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargetSent, SendsTheSerializedUrlWithoutFragment) {
  const auto& c = GetParam();
  auto target = request_target(c.url_text);
  ASSERT_TRUE(target.ok()) << target.error().message();
  EXPECT_EQ(target->text, c.sent);
  EXPECT_EQ(pathname(target->url), c.pathname);
  EXPECT_FALSE(target->authorization.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    ClientUrls, RequestTargetSent,
    ::testing::Values(
        // An agent name with a space is percent-encoded in the path.
        TargetCase{"http://127.0.0.1:8080/api/agents/code review", "http://127.0.0.1:8080/api/agents/code%20review",
                   "/api/agents/code%20review"},
        // "?" in an agent name starts the query; "#" starts a fragment that is not sent.
        TargetCase{"http://h/api/agents/sec?x=1", "http://h/api/agents/sec?x=1", "/api/agents/sec"},
        TargetCase{"http://h/api/agents/sec#part", "http://h/api/agents/sec", "/api/agents/sec"},
        TargetCase{"http://h/api/agents/a?b#c", "http://h/api/agents/a?b", "/api/agents/a"},
        // A base URL with a path keeps it in front of the endpoint path.
        TargetCase{"https://Example.COM:8443/v1/api/agents/chat", "https://example.com:8443/v1/api/agents/chat",
                   "/v1/api/agents/chat"},
        // A trailing slash on the base gives a path that begins with two slashes.
        TargetCase{"https://example.com//api/agents/chat", "https://example.com//api/agents/chat",
                   "//api/agents/chat"},
        // Dot segments in an agent name are resolved; default ports are dropped.
        TargetCase{"http://h:80/api/agents/../x", "http://h/api/x", "/api/x"},
        TargetCase{"http://h/api/agents/%2E%2e", "http://h/api/", "/api/"}));

struct CredentialCase {
  const char* url_text;
  const char* sent;
  const char* authorization;
};

class RequestTargetCredentials : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(RequestTargetCredentials, MovesCredentialsIntoBasicAuthorization) {
  const auto& c = GetParam();
  auto target = request_target(c.url_text);
  ASSERT_TRUE(target.ok()) << target.error().message();
  EXPECT_EQ(target->text, c.sent);
  ASSERT_TRUE(target->authorization.has_value());
  EXPECT_EQ(*target->authorization, c.authorization);
  EXPECT_TRUE(target->url.username.empty());
  EXPECT_TRUE(target->url.password.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ClientUrls, RequestTargetCredentials,
    ::testing::Values(
        // "Aladdin:open sesame", the percent-escape decoded before encoding.
        CredentialCase{"http://Aladdin:open%20sesame@h/api/agents/chat", "http://h/api/agents/chat",
                       "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        // "us@er:p:ss": escaped "@" and ":" come back as themselves.
        CredentialCase{"https://us%40er:p%3Ass@h:8443/x#f", "https://h:8443/x", "Basic dXNAZXI6cDpzcw=="},
        // A user without a password: nothing after the colon.
        CredentialCase{"http://user@h/", "http://h/", "Basic dXNlcjo="},
        // A password without a user.
        CredentialCase{"http://:pw@h/", "http://h/", "Basic OnB3"}));

struct ErrorCase {
  const char* url_text;
  const char* message;
  const char* cause;
};

class RequestTargetErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RequestTargetErrors, FailsWithBuilderError) {
  const auto& c = GetParam();
  auto target = request_target(c.url_text);
  ASSERT_FALSE(target.ok()) << target->text;
  EXPECT_EQ(target.error(), Error(c.message, {c.cause}));
}

INSTANTIATE_TEST_SUITE_P(
    ClientUrls, RequestTargetErrors,
    ::testing::Values(
        // A base URL without a scheme reads "localhost" as the scheme.
        ErrorCase{"localhost:8080/api/agents/chat", "builder error for url (localhost:8080/api/agents/chat)",
                  "URL scheme is not allowed"},
        // An empty base URL leaves only the endpoint path.
        ErrorCase{"/api/agents/chat", "builder error", "relative URL without a base"},
        ErrorCase{"", "builder error", "relative URL without a base"},
        // Other schemes are refused, named without their credentials.
        ErrorCase{"ftp://u:p@h/api/agents/chat#x", "builder error for url (ftp://h/api/agents/chat#x)",
                  "URL scheme is not allowed"},
        ErrorCase{"file:///api/agents/chat", "builder error for url (file:///api/agents/chat)",
                  "URL scheme is not allowed"},
        ErrorCase{"http://h:65536/api", "builder error", "invalid port number"},
        ErrorCase{"http://[::1/api", "builder error", "invalid IPv6 address"},
        ErrorCase{"http:///", "builder error", "empty host"}));

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [input, expected] : vectors) EXPECT_EQ(base64_encode(input), expected) << input;
}

}  // namespace
}  // namespace vlk::url
