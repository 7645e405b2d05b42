#include <gtest/gtest.h>

#include "encoding/decode.h"
#include "encoding/legacy_multi_byte.h"
#include "shared_data.h"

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

// Characters at the edges of the generated tables and in their special
// parts, with the code points of the index files (the exhaustive comparison
// in multi_byte_conformance_test.cpp needs the index files; these do not).
TEST(LegacyMultiByte, TablesGiveTheIndexCodePointsAtTheirEdges) {
  const SequenceCase cases[] = {
      {Encoding::big5, "\x87\x45", "\xF0\xA7\x89\xA7"},         // pointer 947, U+27267: beyond U+FFFF
      {Encoding::big5, "\xFE\xFD", "\xF0\xA9\x84\x8D"},         // pointer 19780, U+2910D
      {Encoding::big5, "\xFE\xFE", "\xE7\xA7\x94"},              // the last pointer, U+79D4
      {Encoding::big5, "\x81\x40", kFFFD + "@"},                  // pointer 0, before the first mapped one
      {Encoding::gb18030, "\xA3\xA0", "\xE3\x80\x80"},           // pointer 6555, U+3000
      {Encoding::gb18030, "\xA6\xD9", "\xEF\xB8\x90"},           // pointer 7182, U+FE10
      {Encoding::gb18030, "\xFE\xFE", "\xEE\x93\x85"},           // the last pointer, private use U+E4C5
      {Encoding::gbk, "\xA6\xD9", "\xEF\xB8\x90"},               // GBK reads the same table
      {Encoding::shift_jis, "\xFA\x40", "\xE2\x85\xB0"},         // pointer 10716, past JIS X 0208's rows
      {Encoding::shift_jis, "\xF0\x40", "\xEE\x80\x80"},         // user-defined area: U+E000
      {Encoding::shift_jis, "\x81\x43", "\xEF\xBC\x8C"},         // pointer 3, U+FF0C
      {Encoding::euc_jp, "\x8F\xED\xE3", "\xE9\xBE\xA5"},         // the last JIS X 0212 pointer, U+9FA5
      {Encoding::euc_jp, "\x8F\xEE\xA1", kFFFD},                  // past the end of JIS X 0212
      {Encoding::euc_jp, "\xA1\xA4", "\xEF\xBC\x8C"},            // JIS X 0208 pointer 3
      {Encoding::iso_2022_jp, "\x1B$B\x21\x24", "\xEF\xBC\x8C"},  // the same through ISO-2022-JP
      {Encoding::euc_kr, "\x81\x41", "\xEA\xB0\x82"},            // pointer 0, U+AC02
      {Encoding::euc_kr, "\xFD\xFE", "\xE8\xA9\xB0"},            // the last pointer, U+8A70
      {Encoding::euc_kr, "\xFE\xFE", kFFFD},                       // past the end of the table
      {Encoding::euc_kr, "\xA2\xE8", kFFFD},                       // an unmapped pointer inside the table
  };
  for (const auto& [encoding, bytes, expected] : cases) {
    EXPECT_EQ(decode(bytes, encoding), expected) << encoding_name(encoding) << " " << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace vlk::encoding
