// Display widths: representative characters, whole texts, malformed input,
// and every code point against the Unicode data files the tables come from.

#include "../support/third_party_data.h"
#include "console/display_width.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace vlk::console {
namespace {

TEST(DisplayWidth, RepresentativeCodePoints) {
  struct Case {
    char32_t code_point;
    int columns;
    const char* what;
  };
  const Case cases[] = {
      {U'A', 1, "ASCII letter"},
      {U' ', 1, "space"},
      {U'\t', 0, "control character"},
      {0x7F, 0, "delete"},
      {0x9B, 0, "C1 control"},
      {0xE9, 1, "e with acute, precomposed"},
      {0x301, 0, "combining acute accent (Mn)"},
      {0x20E3, 0, "combining enclosing keycap (Me)"},
      {0xAD, 0, "soft hyphen (Cf)"},
      {0x200B, 0, "zero width space"},
      {0x200D, 0, "zero width joiner"},
      {0x200E, 0, "left-to-right mark"},
      {0xFEFF, 0, "zero width no-break space (Cf)"},
      {0xFE0F, 0, "variation selector 16"},
      {0x65E5, 2, "CJK ideograph (W)"},
      {0x3042, 2, "hiragana (W)"},
      {0xFF71, 1, "halfwidth katakana (H)"},
      {0xFF21, 2, "fullwidth A (F)"},
      {0xD55C, 2, "Hangul syllable (W)"},
      {0x1100, 2, "Hangul leading jamo (W)"},
      {0x302A, 0, "ideographic tone mark: a combining mark that is also W"},
      {0x1F916, 2, "robot face emoji (W)"},
      {0x1F600, 2, "grinning face emoji (W)"},
      {0x231A, 2, "watch, an emoji in the BMP (W)"},
      {0x2764, 1, "heavy black heart, text presentation by default (N)"},
      {0x1F1E6, 1, "regional indicator: a flag is two of them"},
      {0x2801, 1, "braille pattern, the spinner's glyphs"},
      {0x2500, 1, "box drawing (A)"},
      {0x3400, 2, "CJK extension A, first"},
      {0x2A6DF, 2, "CJK extension B, last"},
      {0x3FFFD, 2, "unassigned in plane 3, W by default"},
      {0xE000, 1, "private use (A)"},
      {0x10FFFF, 1, "last code point"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_point_width(c.code_point), c.columns)
        << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(c.code_point) << " " << c.what;
  }
}

TEST(DisplayWidth, TextsAreTheSumOfTheirCharacters) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"Agent security processing...", 28},
      {"Agent 日本語 processing...", 26},
      {"caf\u00E9", 4},                      // é as one code point
      {"cafe\u0301", 4},                     // é as e and a combining accent
      {"\U0001F916 Agent Mode Active", 20},
      {"\u2764\uFE0F", 1},                   // heart with its emoji selector: the selector adds nothing
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 6},  // a family: three emoji joined, counted one by one
      {"\U0001F1EF\U0001F1F5", 2},           // a flag
      {"한국어", 6},
      {"\xFF", 1},                           // malformed: one U+FFFD
      {"\xE6\x97", 1},                       // 日 cut short: one U+FFFD for the maximal subpart
      {"a\xC3", 2},
      {"\xED\xA0\x80", 3},                   // an encoded surrogate: three U+FFFD
  };
  for (const auto& [text, columns] : cases) EXPECT_EQ(text_width(text), columns) << ::testing::PrintToString(text);
}

TEST(DisplayWidth, FirstCharacterGivesItsLengthInBytes) {
  const struct {
    std::string text;
    size_t length;
    int columns;
  } cases[] = {
      {"x", 1, 1}, {"日x", 3, 2}, {"\U0001F916", 4, 2}, {"\u0301a", 2, 0}, {"\xF0\x9F\xA4", 3, 1}, {"\x80\x80", 1, 1},
  };
  for (const auto& c : cases) {
    const CharacterWidth width = first_character_width(c.text);
    EXPECT_EQ(width.length, c.length) << ::testing::PrintToString(c.text);
    EXPECT_EQ(width.columns, c.columns) << ::testing::PrintToString(c.text);
  }
}

// ---- every code point against the data files --------------------------------

std::filesystem::path unicode_folder() { return vlk::test_support::third_party_dir() / "unicode" / "17.0.0"; }

// Each data line `first[..last] ; field1 ; field2 ...` of `path`, comments removed.
template <typename Visit>
void for_each_line(const std::filesystem::path& path, Visit visit) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find(';') == std::string::npos) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ';');) {
      field.erase(0, field.find_first_not_of(' '));
      field.erase(field.find_last_not_of(' ') + 1);
      fields.push_back(field);
    }
    const size_t dots = fields[0].find("..");
    const auto first = static_cast<char32_t>(std::stoul(fields[0].substr(0, dots), nullptr, 16));
    const auto last = dots == std::string::npos ? first : static_cast<char32_t>(std::stoul(fields[0].substr(dots + 2), nullptr, 16));
    visit(first, last, fields);
  }
}

// The widths read straight from EastAsianWidth.txt and UnicodeData.txt,
// without the generator, compared with the compiled-in tables for all
// 1,114,112 code points.
TEST(DisplayWidth, EveryCodePointFollowsTheDataFiles) {
  const auto folder = unicode_folder();
  VLK_REQUIRE_DATA_FILE(folder / "EastAsianWidth.txt");
  VLK_REQUIRE_DATA_FILE(folder / "UnicodeData.txt");
  std::vector<int8_t> expected(0x110000, 1);
  // Unassigned code points in these blocks are W (stated in the file's header).
  for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF},
                                    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}}) {
    std::fill(expected.begin() + first, expected.begin() + last + 1, 2);
  }
  size_t listed = 0;
  for_each_line(folder / "EastAsianWidth.txt", [&](char32_t first, char32_t last, const std::vector<std::string>& f) {
    std::fill(expected.begin() + first, expected.begin() + last + 1, f[1] == "W" || f[1] == "F" ? 2 : 1);
    listed += last - first + 1;
  });
  size_t marks = 0;
  for_each_line(folder / "UnicodeData.txt", [&](char32_t code_point, char32_t, const std::vector<std::string>& f) {
    if (f[2] == "Mn" || f[2] == "Me" || f[2] == "Cf") {
      expected[code_point] = 0;
      ++marks;
    }
    if (f[2] == "Cc") expected[code_point] = 0;
  });
  std::fill(expected.begin() + 0x200B, expected.begin() + 0x200F + 1, 0);

  size_t mismatches = 0;
  size_t counts[3] = {};
  for (char32_t code_point = 0; code_point < 0x110000; ++code_point) {
    const int columns = code_point_width(code_point);
    ++counts[columns];
    if (columns != expected[code_point] && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(code_point) << ": " << columns
                    << " columns, the data files give " << static_cast<int>(expected[code_point]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(listed, 280000u);  // the files were read, not found empty
  EXPECT_GT(marks, 2000u);
  std::cout << "code points with 0, 1, 2 columns: " << counts[0] << ", " << counts[1] << ", " << counts[2] << "\n";
}

}  // namespace
}  // namespace vlk::console
