#include <gtest/gtest.h>

#include "encoding/decode.h"
#include "encoding/icu_code_points.h"
#include "encoding/legacy_multi_byte.h"
#include "shared_data.h"
#include "../support/prerequisite.h"

namespace vlk::encoding {
namespace {

using namespace std::string_literals;

using testing::kFFFD;

struct SequenceCase {
  Encoding encoding;
  std::string bytes;
  std::string expected;
};

// Sequences whose handling depends on more than one character: escape
// sequences, bytes read again after an error, input cut off mid-character.
TEST(LegacyMultiByte, StateMachinesRereadBytesAsTheStandardSays) {
  if (!legacy_mappings_available(Encoding::euc_jp)) VLK_SKIP_UNLESS_CI("ICU converters are not available here");
  const std::string a_kanji = "\xE4\xBA\x9C";  // U+4E9C, JIS row 16 cell 1
  const SequenceCase cases[] = {
      {Encoding::iso_2022_jp, "\x1B$B\x30\x21\x1B(Bok", a_kanji + "ok"},
      {Encoding::iso_2022_jp, "\x1B$@\x30\x21", a_kanji},                        // the older JIS escape
      {Encoding::iso_2022_jp, "\x1B$B\x30\x21\n", a_kanji + kFFFD},             // no line feed inside JIS X 0208
      {Encoding::iso_2022_jp, "\x1B(J\\~", "\xC2\xA5\xE2\x80\xBE"},              // Roman: yen sign, overline
      {Encoding::iso_2022_jp, "\x1B(I\x21\x5F", "\xEF\xBD\xA1\xEF\xBE\x9F"},   // half-width katakana
      {Encoding::iso_2022_jp, "\x1B$B\x1B(Bx", kFFFD + "x"},                    // two escapes in a row
      {Encoding::iso_2022_jp, "\x1B$B\x30", kFFFD},                             // cut off after a lead byte
      {Encoding::iso_2022_jp, "\x1B$B\x30\x1B(Bz", kFFFD + "z"},                // escape instead of a trail byte
      {Encoding::iso_2022_jp, "\x1B$B\x30\x20", kFFFD},                         // bad trail byte is consumed
      {Encoding::iso_2022_jp, "\x1B(Xa", kFFFD + "(Xa"},                        // unknown escape: its bytes are text
      {Encoding::iso_2022_jp, "\x1B", kFFFD},
      {Encoding::iso_2022_jp, "a\x0E" "b\x80", "a" + kFFFD + "b" + kFFFD},     // shift-out and 8-bit bytes
      {Encoding::gb18030, "\x81\x30\x81\x30", "\xC2\x80"},                      // four-byte pointer 0
      {Encoding::gb18030, "\x81\x30\x20", kFFFD + "0 "},                        // second byte read again
      {Encoding::gb18030, "\x81\x30\x81\x20", kFFFD + "0" + kFFFD + " "},       // second and third read again
      {Encoding::gb18030, "\x81\x30\x81", kFFFD},                               // cut off: one U+FFFD
      {Encoding::gb18030, "\xA1\xA1\x80", "\xE3\x80\x80\xE2\x82\xAC"},          // ideographic space, euro sign
      {Encoding::shift_jis, "\x82\xA0\x81", "\xE3\x81\x82" + kFFFD},            // hiragana a, then a cut-off lead
      {Encoding::shift_jis, "\x81\x7F", kFFFD + "\x7F"},                        // DEL stays DEL
      {Encoding::euc_jp, "\x8F\xA2\xAF\xA4\xA2", "\xCB\x98\xE3\x81\x82"},       // JIS X 0212 breve, then hiragana a
      {Encoding::euc_jp, "\x8F\xA1" "A", kFFFD + "A"},
      {Encoding::big5, "\xA4\x40\x88\x62", "\xE4\xB8\x80\xC3\x8A\xCC\x84"},     // one; E with macron as two code points
      {Encoding::euc_kr, "\xB0\xA1\xC9", "\xEA\xB0\x80" + kFFFD},               // hangul ga, then a cut-off lead
  };
  for (const auto& [encoding, bytes, expected] : cases) {
    EXPECT_EQ(decode(bytes, encoding), expected) << encoding_name(encoding) << " " << ::testing::PrintToString(bytes);
  }
}

TEST(IcuCodePoints, UnknownConverterAnswersNothing) {
  IcuCodePoints missing("no-such-converter", /*keep_private_use=*/false);
  EXPECT_FALSE(missing.available());
  EXPECT_EQ(missing.code_point("\x82\xA0"), std::nullopt);
}

TEST(IcuCodePoints, PrivateUseIsDroppedUnlessKept) {
  IcuCodePoints dropping(icu_converter_name(Encoding::shift_jis), /*keep_private_use=*/false);
  IcuCodePoints keeping(icu_converter_name(Encoding::shift_jis), /*keep_private_use=*/true);
  if (!dropping.available()) VLK_SKIP_UNLESS_CI("ICU converters are not available here");
  EXPECT_EQ(dropping.code_point("\x82\xA0"), U'\u3042');
  EXPECT_EQ(dropping.code_point("\xF0\x40"), std::nullopt);  // user-defined area: U+E000 in ICU
  EXPECT_EQ(keeping.code_point("\xF0\x40"), U'\uE000');
  EXPECT_EQ(dropping.code_point("\x82"), std::nullopt);      // incomplete
  EXPECT_EQ(dropping.code_point("\x82\xA0\x82\xA0"), std::nullopt);  // more than one character
}

}  // namespace
}  // namespace vlk::encoding
