// UTF-16 <-> UTF-8 conversions used at the Windows API boundary.

#include <gtest/gtest.h>

#include "platform/utf16.h"

namespace vlk::platform {
namespace {

TEST(Utf16Test, ConvertsBothWays) {
  const std::u16string wide = u"a\u00e9\u4f60\U0001F600\u2500";
  const std::string narrow = "a\u00e9\u4f60\U0001F600\u2500";
  EXPECT_EQ(utf16_to_utf8(wide), narrow);
  EXPECT_EQ(utf16_to_wtf8(wide), narrow);
  EXPECT_EQ(utf8_to_utf16(narrow), wide);
  EXPECT_EQ(utf16_to_utf8(u""), "");
}

TEST(Utf16Test, UnpairedSurrogatesAreRejectedOrKeptAsInvalidUtf8) {
  struct Case {
    std::u16string text;
    std::string wtf8;
  };
  const Case cases[] = {
      {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
      {std::u16string(1, char16_t(0xDFFF)), "\xED\xBF\xBF"},
      {std::u16string{u'a', char16_t(0xDBFF), u'b'}, "a\xED\xAF\xBF" "b"},
      // A low surrogate before a high one is no pair.
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(utf16_to_utf8(entry.text), std::nullopt);
    EXPECT_EQ(utf16_to_wtf8(entry.text), entry.wtf8);
  }
}

TEST(Utf16Test, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xE2\x94"), u"\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98"), u"\uFFFD");
}

TEST(Utf16Test, StreamCompletesASequenceCutBetweenPieces) {
  const std::string text = "\u2500\U0001F600\u00e9";  // 3 + 4 + 2 bytes
  // Every way of cutting the text in two gives the same UTF-16 in total.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8ToUtf16Stream stream;
    std::u16string out = stream.convert(text.substr(0, cut));
    out += stream.convert(text.substr(cut));
    EXPECT_EQ(out, u"\u2500\U0001F600\u00e9") << "cut at " << cut;
    EXPECT_EQ(stream.kept_back(), "");
  }
  // Byte by byte too.
  Utf8ToUtf16Stream stream;
  std::u16string out;
  for (char c : text) out += stream.convert(std::string(1, c));
  EXPECT_EQ(out, u"\u2500\U0001F600\u00e9");
}

TEST(Utf16Test, StreamKeepsBackOnlyWhatCouldStillBeCompleted) {
  Utf8ToUtf16Stream stream;
  EXPECT_EQ(stream.convert("ok\xF0\x9F"), u"ok");
  EXPECT_EQ(stream.kept_back(), "\xF0\x9F");
  // What follows does not complete it: one U+FFFD, and the rest as it is.
  EXPECT_EQ(stream.convert("x"), u"\uFFFDx");
  EXPECT_EQ(stream.kept_back(), "");
  // Bytes that can never start or continue a sequence are not kept.
  EXPECT_EQ(stream.convert("a\xC0"), u"a\uFFFD");
  EXPECT_EQ(stream.convert("b\x80"), u"b\uFFFD");
  EXPECT_EQ(stream.convert("\xE2\x28"), u"\uFFFD(");
  EXPECT_EQ(stream.kept_back(), "");
}

}  // namespace
}  // namespace vlk::platform
