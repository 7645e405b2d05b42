/*
 * Checks how `decode_error_body` picks an encoding for a body and its Content-Type. A BOM wins
 * first, then the charset parameter of a valid MIME type, and otherwise UTF-8. It also checks that
 * the result is valid UTF-8 for many labels.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "encoding/error_body.h"
#include "shared_data.h"

namespace vlk::encoding {
namespace {

using testing::kFFFD;

// `what` names the case in the failure message.
struct ErrorBodyCase {
  const char* what;
  std::string body;
  std::string content_type;
  std::string expected;
};

// Unknown labels and a charset on an invalid MIME type both fall back to UTF-8, so non-UTF-8 bytes
// become U+FFFD. Whitespace inside a quoted label is ignored, and a label naming the replacement
// encoding gives one U+FFFD.
TEST(DecodeErrorBody, PicksTheEncodingFromBomThenCharsetThenUtf8) {
  const ErrorBodyCase cases[] = {
      {"no header: UTF-8", "upstream down", "", "upstream down"},
      {"empty body", "", "text/plain; charset=utf-16le", ""},
      {"iso-8859-1 means windows-1252", "\x80 5 caf\xE9", "text/plain; charset=iso-8859-1",
       "\xE2\x82\xAC 5 caf\xC3\xA9"},
      {"us-ascii means windows-1252", "\x93quoted\x94", "text/plain; charset=US-ASCII",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"quoted charset", "\xC1\xD2\xD0", "text/html; charset=\"windows-1251\"", "\xD0\x91\xD0\xA2\xD0\xA0"},
      {"quoted charset with spaces around the label", "\xE4", "text/plain; charset=\" latin1 \"", "\xC3\xA4"},
      {"UTF-16LE with its BOM", std::string("\xFF\xFE" "e\0r\0r\0", 8), "text/plain", "err"},
      {"UTF-16BE with its BOM", std::string("\xFE\xFF\0o\0k", 6), "", "ok"},
      {"BOM overrides the charset", "\xEF\xBB\xBF\xE2\x82\xAC", "text/plain; charset=windows-1252", "\xE2\x82\xAC"},
      {"UTF-16 BOM overrides a UTF-8 charset", std::string("\xFF\xFE\xAC\x20", 4), "text/plain; charset=utf-8",
       "\xE2\x82\xAC"},
      {"unknown label: UTF-8", "caf\xC3\xA9", "text/plain; charset=no-such-encoding", "caf\xC3\xA9"},
      {"unknown label with bad UTF-8", "a\xFF" "b", "text/plain; charset=x-unknown", "a" + kFFFD + "b"},
      {"charset of an invalid MIME type is ignored", "\xE9", "charset=latin1", kFFFD},
      {"utf-16 label without BOM is UTF-16LE", std::string("h\0i\0", 4), "text/plain; charset=utf-16", "hi"},
      {"replacement label", "secret", "text/plain; charset=iso-2022-kr", kFFFD},
      {"x-user-defined", "\x80", "text/plain; charset=x-user-defined", "\xEF\x9E\x80"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "text/plain;charset=koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
  };
  for (const auto& [what, body, content_type, expected] : cases) {
    EXPECT_EQ(decode_error_body(body, content_type), expected) << what;
  }
}

TEST(DecodeErrorBody, OutputIsValidUtf8ForEveryLabelAndByte) {
  std::string all_bytes;
  // All 256 byte values in descending order, from 0xFF down to 0x00, so every decoder also meets
  // bytes that are invalid for it.
  for (int byte = 255; byte >= 0; --byte) all_bytes += static_cast<char>(byte);
  for (const char* label : {"utf-8", "utf-16le", "utf-16be", "windows-1252", "iso-8859-8-i", "x-user-defined",
                            "gbk", "gb18030", "big5", "euc-jp", "iso-2022-jp", "shift_jis", "euc-kr", "replacement"}) {
    const std::string text = decode_error_body(all_bytes, std::string("text/plain; charset=") + label);
    // Every label, including "replacement", must give some non-empty, well-formed UTF-8 for this
    // input.
    EXPECT_TRUE(utf8::is_valid(text)) << label;
    EXPECT_FALSE(text.empty()) << label;
  }
}

}  // namespace
}  // namespace vlk::encoding
