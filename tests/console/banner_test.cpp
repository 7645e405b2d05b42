#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "console/banner.h"

namespace vlk::console {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

TEST(Banner, HasArtTaglineRuleAndEmptyLineInOrder) {
  std::string plain = banner_text(false);
  auto lines = lines_of(plain);
  // An empty row, six rows of letters, a row of spaces, a row of four spaces,
  // the tagline, the rule and an empty row.
  ASSERT_EQ(lines.size(), 12u) << plain;
  EXPECT_EQ(lines[0], "");
  for (int row = 1; row <= 6; ++row) {
    EXPECT_EQ(lines[row].size(), lines[1].size()) << "row " << row << " is not padded to the common width";
    EXPECT_NE(lines[row].find_first_not_of(' '), std::string::npos);
  }
  EXPECT_EQ(lines[7], std::string(lines[1].size(), ' '));
  EXPECT_EQ(lines[8], "    ");
  EXPECT_EQ(lines[9], "  The Abyssal Elite Terminal Interface");
  // The rule: two spaces and U+2500 alone, one more of them than the
  // tagline has characters after its indent (36), 113 bytes in all.
  const std::string& rule = lines[10];
  EXPECT_EQ(rule.size(), 113u);
  EXPECT_EQ(rule.substr(0, 2), "  ");
  size_t box_characters = 0;
  for (size_t at = 2; at < rule.size() && rule.compare(at, 3, "\u2500") == 0; at += 3) ++box_characters;
  EXPECT_EQ(box_characters * 3 + 2, rule.size()) << "something other than U+2500 in the rule";
  EXPECT_EQ(box_characters, lines[9].size() - 2 + 1);
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(plain.substr(plain.size() - 2), "\n\n");
}

TEST(Banner, ColourWrapsTheWholeArtBlockThenDimsTaglineAndRule) {
  std::string coloured = banner_text(true);
  EXPECT_EQ(coloured.rfind("\x1b[97m\n", 0), 0u) << "the colour must open before the art's first line break";
  EXPECT_NE(coloured.find("    \x1b[0m\n\x1b[2m  The Abyssal Elite Terminal Interface\x1b[0m\n\x1b[2m  \u2500"),
            std::string::npos);
  EXPECT_EQ(coloured.substr(coloured.size() - 6), "\x1b[0m\n\n");
}

}  // namespace
}  // namespace vlk::console
