#include <gtest/gtest.h>

#include "encoding/content_type.h"

namespace vlk::encoding {
namespace {

struct CharsetCase {
  const char* content_type;
  std::optional<std::string> expected;
};

TEST(CharsetParameter, FollowsMimeTypeParameterRules) {
  const CharsetCase cases[] = {
      {"text/plain; charset=utf-8", "utf-8"},
      {"text/plain;charset=ISO-8859-1", "ISO-8859-1"},
      {"text/html; CHARSET=Shift_JIS", "Shift_JIS"},                // the name ignores case
      {"  text/plain ;  charset=latin1  ", "latin1"},               // whitespace around parts
      {"text/plain; charset=\"windows-1251\"", "windows-1251"},
      {"text/plain; charset=\"utf\\-8\" ; x=y", "utf-8"},           // backslash escapes the next character
      {"text/plain; charset=\"unterminated", "unterminated"},       // a missing closing quote ends at the end
      {"text/plain; charset=\"koi8-r\"garbage; x=1", "koi8-r"},     // text after the closing quote is dropped
      {"text/plain; charset=\"a;b\"", "a;b"},                       // ";" inside quotes is part of the value
      {"text/plain; charset=\"\"", ""},                             // a quoted empty value is kept
      {"text/plain; format=flowed; charset=euc-kr", "euc-kr"},
      {"text/plain; charset=gbk; charset=big5", "gbk"},             // the first one wins
      {"text/plain; charset=; charset=big5", "big5"},               // an empty value is skipped
      {"text/plain; charset; charset=big5", "big5"},                // a name without "=" is skipped
      {"text/plain; charset=utf 8", "utf 8"},                       // inner space kept (no such label)
      {"text/plain; charset =utf-16", std::nullopt},                // "charset " is not a token
      {"text/plain; charset=utf-8\x01", std::nullopt},              // control character in the value
      {"application/json", std::nullopt},
      {"", std::nullopt},
      {"charset=utf-8", std::nullopt},                              // not a MIME type: no "/"
      {"text/; charset=utf-8", std::nullopt},                       // empty subtype
      {"/plain; charset=utf-8", std::nullopt},                      // empty type
      {"te xt/plain; charset=utf-8", std::nullopt},                 // type is not a token
  };
  for (const auto& [content_type, expected] : cases) {
    EXPECT_EQ(charset_parameter(content_type), expected) << "content type: " << content_type;
  }
}

}  // namespace
}  // namespace vlk::encoding
