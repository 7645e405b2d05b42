/*
 * Checks `decode` on well-formed and ill-formed UTF-8 and UTF-16, on the replacement and
 * x-user-defined encodings, and on BOM sniffing. It also checks every single-byte encoding against
 * the index files in the conformance folder. Expected outputs are UTF-8 strings built from
 * literals, `kFFFD` and `utf8_of`. Failure messages print the input with `PrintToString`, so
 * invisible or high bytes show up escaped.
 */
#include <gtest/gtest.h>

#include "encoding/decode.h"
#include "shared_data.h"
#include "../support/prerequisite.h"

namespace vlk::encoding {
namespace {

using testing::utf8_of;
using namespace std::string_literals;

using testing::kFFFD;

// Concatenates `text` `times` times; a zero or negative count gives an empty string. It builds
// runs of replacement characters, e.g. `repeated(kFFFD, 3)` for three U+FFFD.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Both members are `std::string`, so a case can hold NUL bytes when it is built with an explicit
// length or with the `s` literal.
struct DecodeCase {
  std::string bytes;
  std::string expected;
};

// The count of U+FFFD follows how far each sequence stays valid. For E0 80 80, the byte 80 may not
// follow E0, so E0 alone is one bad part and each 80 is another: three in all. For E2 82 at the
// end, the two bytes are one valid prefix: a single U+FFFD.
TEST(DecodeUtf8, ReplacesEachMaximalSubpartOfAnIllFormedSequence) {
  const DecodeCase cases[] = {
      {"a\xC3\xA9" "b\xF0\x9F\x98\x80", "a\xC3\xA9" "b\xF0\x9F\x98\x80"},  // well-formed passes through
      {"\x80", kFFFD},                                   // lone continuation byte
      {"\xC0\x80", repeated(kFFFD, 2)},                  // C0 never starts a sequence
      {"\xC1\xBF", repeated(kFFFD, 2)},
      {"\xE0\x80\x80", repeated(kFFFD, 3)},              // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", repeated(kFFFD, 3)},              // encoded surrogate
      {"\xF4\x90\x80\x80", repeated(kFFFD, 4)},          // above U+10FFFF
      {"\xF5\x80", repeated(kFFFD, 2)},
      {"\xF8\x88\x80\x80\x80", repeated(kFFFD, 5)},
      {"\xFF", kFFFD},
      {"\xE2\x82", kFFFD},                               // truncated at the end: one U+FFFD
      {"\xF0\x9F\x98", kFFFD},
      {"\xC3", kFFFD},
      {"\xE2\x82" "A", kFFFD + "A"},                     // the interrupting byte is kept
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", kFFFD + "\xF0\x9F\x98\x80"},
      {"\xE2\x82\xE2\x82\xAC", kFFFD + "\xE2\x82\xAC"},
      {"\xC3\xC3\xA9", kFFFD + "\xC3\xA9"},
      {"A\xE0\xA0\xC0", "A" + kFFFD + kFFFD},            // E0 A0 then a bad byte: one for the prefix, one for C0
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                // no BOM handling in plain decode
      {"", ""},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(decode(bytes, Encoding::utf_8), expected) << ::testing::PrintToString(bytes);
  }
}

// The inputs use the `s` suffix so that the 0x00 bytes of UTF-16 stay in the string; a plain
// literal would stop at the first NUL.
TEST(DecodeUtf16, HandlesPairsLoneSurrogatesAndOddBytes) {
  struct Utf16Case {
    Encoding encoding;
    std::string bytes;
    std::string expected;
  };
  const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600 = D83D DE00
  const Utf16Case cases[] = {
      {Encoding::utf_16le, "A\0\xE9\0"s, "A\xC3\xA9"},
      {Encoding::utf_16be, "\0A\0\xE9"s, "A\xC3\xA9"},
      {Encoding::utf_16le, "\x3D\xD8\x00\xDE"s, grinning},
      {Encoding::utf_16be, "\xD8\x3D\xDE\x00"s, grinning},
      {Encoding::utf_16le, "A\0B"s, "A" + kFFFD},                // odd trailing byte
      {Encoding::utf_16le, "\x3D\xD8"s, kFFFD},                                   // lead surrogate at the end
      {Encoding::utf_16le, "\x3D\xD8\x00"s, kFFFD},               // lead surrogate and odd byte: one U+FFFD
      {Encoding::utf_16le, "\x00\xDC" "A\0"s, kFFFD + "A"},       // lone trail surrogate
      {Encoding::utf_16le, "\x3D\xD8" "A\0"s, kFFFD + "A"},       // lead followed by a non-surrogate
      {Encoding::utf_16le, "\x3D\xD8\x3D\xD8\x00\xDE"s, kFFFD + grinning},        // lead followed by a new pair
      {Encoding::utf_16be, "\xDE\x00\xD8\x3D"s, kFFFD + kFFFD},                   // trail before lead
      {Encoding::utf_16le, "\xFF\xFE" "A\0"s, "\xEF\xBB\xBF" "A"}, // no BOM handling in plain decode
      {Encoding::utf_16be, ""s, ""},
  };
  for (const auto& [encoding, bytes, expected] : cases) {
    EXPECT_EQ(decode(bytes, encoding), expected) << encoding_name(encoding) << " " << ::testing::PrintToString(bytes);
  }
}

// Replacement gives nothing for empty input and exactly one U+FFFD for any non-empty input,
// whatever its length. x-user-defined maps byte b ≥ 0x80 to U+F780 + (b − 0x80): 0x80 → U+F780,
// 0xFF → U+F7FF.
TEST(DecodeMiscellaneous, ReplacementAndUserDefined) {
  EXPECT_EQ(decode("", Encoding::replacement), "");
  EXPECT_EQ(decode("abc", Encoding::replacement), kFFFD);
  // Built with length 1 so that the input is one NUL byte rather than empty, which would give "".
  EXPECT_EQ(decode(std::string("\0", 1), Encoding::replacement), kFFFD);
  EXPECT_EQ(decode("A\x80\xFF", Encoding::x_user_defined), "A" + utf8_of(0xF780) + utf8_of(0xF7FF));
}

// The fallback encoding is used only when the input does not start with a complete BOM. A two-byte
// prefix of the UTF-8 BOM is decoded as windows-1252 text.
TEST(DecodeWithBomSniffing, BomDecidesAndIsDropped) {
  const DecodeCase cases_for_windows_1252[] = {
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string("\xFF\xFE" "h\0i\0", 6), "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB" "x", "\xC3\xAF\xC2\xBB" "x"},            // an incomplete BOM is ordinary text
      {"\xFF", "\xC3\xBF"},
      {"\x80", "\xE2\x82\xAC"},
  };
  for (const auto& [bytes, expected] : cases_for_windows_1252) {
    EXPECT_EQ(decode_with_bom_sniffing(bytes, Encoding::windows_1252), expected) << ::testing::PrintToString(bytes);
  }
  // A BOM also overrides the replacement encoding.
  EXPECT_EQ(decode_with_bom_sniffing("\xEF\xBB\xBFok", Encoding::replacement), "ok");
}

// Decodes all 256 byte values under each single-byte encoding and builds the expected text from
// the index file. Index keys are pointers, i.e. byte − 0x80.
TEST(DecodeSingleByte, EveryIndexEntryAndEveryUnmappedByte) {
  const auto folder = testing::conformance_folder();
  if (!folder) VLK_SKIP_UNLESS_CI("conformance data not found: set VLK_SHARED_DIR to the folder holding conformance/encoding/");

  std::string all_bytes;
  for (int byte = 0; byte < 256; ++byte) all_bytes += static_cast<char>(byte);

  size_t encodings_checked = 0;
  size_t mapped = 0;
  size_t unmapped = 0;
  // Walks the enum by its integer values from 0 to `x_user_defined` and keeps only those for which
  // `is_single_byte` holds.
  for (int value = 0; value <= static_cast<int>(Encoding::x_user_defined); ++value) {
    const auto encoding = static_cast<Encoding>(value);
    if (!is_single_byte(encoding)) continue;
    // iso-8859-8-i has no index file of its own and is checked against iso-8859-8. The names are
    // lower-cased to form `index-<name>.txt`.
    std::string index_name = encoding == Encoding::iso_8859_8_i ? "iso-8859-8" : std::string(encoding_name(encoding));
    for (char& c : index_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto index = testing::read_index(*folder / ("index-" + index_name + ".txt"));
    ASSERT_FALSE(index.empty()) << "index for " << encoding_name(encoding);

    std::string expected;
    for (int byte = 0; byte < 256; ++byte) {
      // Bytes below 0x80 are expected unchanged. Byte 0xA0 looks up pointer 32; a pointer missing
      // from the index means U+FFFD.
      if (byte < 0x80) {
        expected += static_cast<char>(byte);
      } else if (const auto found = index.find(byte - 0x80); found != index.end()) {
        expected += utf8_of(found->second);
        ++mapped;
      } else {
        expected += kFFFD;
        ++unmapped;
      }
    }
    // The whole 256-byte string is decoded in one call, so a mismatch is reported once, under the
    // encoding's name.
    EXPECT_EQ(decode(all_bytes, encoding), expected) << encoding_name(encoding);
    ++encodings_checked;
  }
  // Pins the number of single-byte encodings in the enum. Adding or removing one changes this
  // count.
  EXPECT_EQ(encodings_checked, 28u);
  std::cout << "single-byte encodings: " << encodings_checked << ", mapped bytes " << mapped
            << ", unmapped bytes " << unmapped << "\n";
}

}  // namespace
}  // namespace vlk::encoding
