// The debug trace's one redaction step, and the trace's own rules: its
// levels, its line prefix, and bodies shown only at the api level.

#include "api/debug_redaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "api/debug_trace.h"

namespace vlk::api {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(DebugRedaction, HidesCredentialsWhereverTheyStand) {
  const std::pair<const char*, const char*> cases[] = {
      // URLs: user and password, in any URL of the line.
      {"POST http://user:pw@127.0.0.1:8/api", "POST http://***@127.0.0.1:8/api"},
      {"< Location: https://u%40x:p%2Fq@host/next?a=b", "< Location: https://***@host/next?a=b"},
      {"from http://a@h/ and https://b:c@i/", "from http://***@h/ and https://***@i/"},
      {"proxy \"http://only-user@proxy:3128\"", "proxy \"http://***@proxy:3128\""},
      {"no credentials: http://host/path@x", "no credentials: http://host/path@x"},
      // A proxy written without a scheme.
      {"proxy puser:ppw@127.0.0.1:3128 chosen", "proxy ***@127.0.0.1:3128 chosen"},
      {"mail me at someone@example.org", "mail me at someone@example.org"},
      // Headers: the scheme word stays for authorizations, nothing for cookies.
      {"> authorization: Basic dXNlcjpwdw==", "> authorization: Basic ***"},
      {"> Proxy-Authorization: Basic cHU6cHA=", "> Proxy-Authorization: Basic ***"},
      {"> AUTHORIZATION:Bearer abc.def.ghi", "> AUTHORIZATION:Bearer ***"},
      {"> authorization: token-without-scheme", "> authorization: ***"},
      {"< Set-Cookie: session=s3cr3t; Path=/; HttpOnly", "< Set-Cookie: ***"},
      {"> Cookie: a=1; b=2", "> Cookie: ***"},
      {"< x-authorization-hint: fine", "< x-authorization-hint: fine"},
      {"< X-Not-Cookie: visible", "< X-Not-Cookie: visible"},
      // libcurl's remark about the user it authenticates as.
      {"Proxy auth using Basic with user 'puser'", "Proxy auth using Basic with user '***'"},
      // Control characters from a peer are shown, not obeyed.
      {"< X-Evil: \x1b[2J\x07" "done\r", "< X-Evil: \\x1B[2J\\x07done"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(redact_line(line), shown) << line;
}

TEST(DebugRedaction, HidesNamedSecretsInEveryForm) {
  const auto forms = secret_forms("us%65r", "p%40ss/word");
  // As written in the URL, decoded, re-encoded in either hex case, and the
  // Base64 that Basic authentication sends.
  EXPECT_THAT(forms, testing::IsSupersetOf({"p%40ss/word", "p@ss/word", "p%40ss%2Fword", "p%40ss%2fword",
                                            "dXNlcjpwQHNzL3dvcmQ="}));
  for (const auto& form : forms) {
    EXPECT_EQ(redact_line("body said " + form + " twice: " + form, forms), "body said *** twice: ***") << form;
  }
  // Too short to hide everywhere: left to the rules that know where it stands.
  EXPECT_EQ(redact_line("a b c", {"a"}), "a b c");
}

// "[vlk debug +" DIGITS "." DIGIT "ms] " at the start.
bool has_trace_prefix(std::string_view line) {
  constexpr std::string_view kStart = "[vlk debug +";
  if (line.substr(0, kStart.size()) != kStart) return false;
  size_t at = kStart.size();
  const auto digits = [&] {
    size_t from = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    return at - from;
  };
  if (digits() == 0 || at >= line.size() || line[at++] != '.' || digits() != 1) return false;
  return line.substr(at, 4) == "ms] ";
}

std::mutex written_mutex;
std::vector<std::string> written;
void collect(std::string_view line) {
  std::lock_guard lock(written_mutex);
  written.emplace_back(line);
}

class DebugTraceTest : public testing::Test {
 protected:
  void SetUp() override { written.clear(); }
  void TearDown() override { trace::start_for_tests(trace::Level::off, nullptr); }
};

TEST_F(DebugTraceTest, LevelsAreZeroOneAndApi) {
  const std::pair<std::optional<std::string>, std::optional<trace::Level>> cases[] = {
      {std::nullopt, trace::Level::off}, {"", trace::Level::off},      {"0", trace::Level::off},
      {"1", trace::Level::on},           {"api", trace::Level::with_bodies}, {"2", std::nullopt},
      {"true", std::nullopt},            {"API", std::nullopt},          {" 1", std::nullopt},
  };
  for (const auto& [value, level] : cases) EXPECT_EQ(trace::parse_level(value), level) << value.value_or("(unset)");
}

TEST_F(DebugTraceTest, LinesArePrefixedRedactedAndWhole) {
  trace::line("nothing while off");
  EXPECT_TRUE(written.empty());

  trace::start_for_tests(trace::Level::on, &collect);
  trace::add_secrets({"hunter22"});
  trace::line("one\ntwo with hunter22\n");
  trace::line("> Authorization: Basic aHVudGVyMjI=");
  trace::body("reply body", "{}");  // not at this level
  ASSERT_EQ(written.size(), 3u);
  for (const auto& line : written) {
    EXPECT_TRUE(has_trace_prefix(line)) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(line.back(), '\n') << line;
  }
  EXPECT_THAT(written[0], testing::EndsWith("] one\n"));
  EXPECT_THAT(written[1], testing::EndsWith("] two with ***\n"));
  EXPECT_THAT(written[2], testing::EndsWith("] > Authorization: Basic ***\n"));
}

TEST_F(DebugTraceTest, BodiesAreShownAtTheApiLevelAsTextWithinTheLimit) {
  trace::start_for_tests(trace::Level::with_bodies, &collect);
  trace::body("request body", "{\"message\":\"hi\"}");
  trace::body("reply body", std::string("\x00\x01\xff", 3));
  trace::body("reply body", std::string(trace::kBodyLimit + 10, 'x'));
  std::string all;
  for (const auto& line : written) all += line;
  EXPECT_THAT(written.at(0), HasSubstr("hold the user's prompt"));
  EXPECT_THAT(all, HasSubstr("request body: 16 bytes\n"));
  EXPECT_THAT(all, HasSubstr("] request body: 16 bytes\n"));
  EXPECT_THAT(all, HasSubstr("]   | {\"message\":\"hi\"}\n"));
  EXPECT_THAT(all, HasSubstr("reply body: 3 bytes, not text (not shown)\n"));
  EXPECT_THAT(all, HasSubstr("| ... 10 more bytes not shown\n"));
  std::string whole_limit(trace::kBodyLimit, 'x');
  whole_limit.push_back('\n');
  EXPECT_THAT(all, HasSubstr(whole_limit));
  EXPECT_THAT(all, Not(HasSubstr(std::string(trace::kBodyLimit + 1, 'x'))));
  // The notice comes once.
  EXPECT_EQ(std::count_if(written.begin(), written.end(),
                          [](const std::string& line) { return line.find("user's prompt") != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace vlk::api
