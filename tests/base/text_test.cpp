#include <gtest/gtest.h>

#include "base/text.h"

namespace vlk::text {
namespace {

TEST(TrimUnicodeWhitespace, RemovesWhiteSpaceOfEveryKindAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"hello\n", "hello"},
      {"  hello world \r\n", "hello world"},
      {"\t\t\n", ""},
      {"", ""},
      {"\u00A0\u3000hi\u2028\u0085", "hi"},   // no-break space, ideographic space, line separator, NEL
      {"a\u00A0b", "a\u00A0b"},              // inner white space stays
      {"\u200Bx\u200B", "\u200Bx\u200B"},    // zero width space is not white space
      {"é ", "é"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_unicode_whitespace(input), expected) << input;
}

TEST(EqualsAsciiCaseInsensitive, MatchesOnlyTheWholeWord) {
  EXPECT_TRUE(equals_ascii_case_insensitive("QUIT", "quit"));
  EXPECT_TRUE(equals_ascii_case_insensitive("eXiT", "exit"));
  EXPECT_FALSE(equals_ascii_case_insensitive("quitting", "quit"));
  EXPECT_FALSE(equals_ascii_case_insensitive("exit!", "exit"));
  EXPECT_FALSE(equals_ascii_case_insensitive("", "exit"));
}

TEST(IsHttpToken, AcceptsTokenCharactersOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"POST", true}, {"content-type", true}, {"x!#$%&'*+-.^_`|~9", true},
      {"", false},    {"two words", false},   {"a:b", false},
      {"a/b", false}, {"\"q\"", false},       {"caf\xC3\xA9", false},
  };
  for (const auto& [text, token] : cases) EXPECT_EQ(is_http_token(text), token) << text;
}

}  // namespace
}  // namespace vlk::text
