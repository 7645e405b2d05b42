// The parser's building blocks: Jaro similarity and suggestions, the colour
// rule, path components, and rendering of styled text.

#include <gtest/gtest.h>

#include "cli/colour_choice.h"
#include "cli/program_name.h"
#include "cli/rich_text.h"
#include "cli/similarity.h"

namespace vlk::cli {
namespace {

TEST(JaroSimilarity, KnownValues) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  const Case cases[]{
      {"", "", 1.0},
      {"", "chat", 0.0},
      {"chat", "", 0.0},
      {"a", "a", 1.0},
      {"a", "b", 0.0},
      {"chat", "chat", 1.0},
      {"chta", "chat", (1.0 + 1.0 + 3.0 / 4.0) / 3.0},   // one match found left of the previous one
      {"MARTHA", "MARHTA", (1.0 + 1.0 + 5.0 / 6.0) / 3.0},
      {"DWAYNE", "DUANE", (4.0 / 6.0 + 4.0 / 5.0 + 1.0) / 3.0},
      {"abc", "bca", 0.0},                                  // matches only within max/2 - 1 = 0 positions
      {"Chat", "chat", (3.0 / 4.0 + 3.0 / 4.0 + 1.0) / 3.0},  // case-sensitive
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 1.0},       // compares code points, not bytes
      {"\xC3\xA9x", "\xC3\xA9y", (1.0 / 2.0 + 1.0 / 2.0 + 1.0) / 3.0},
  };
  for (const Case& test : cases) {
    EXPECT_NEAR(jaro_similarity(test.a, test.b), test.expected, 1e-12) << test.a << " / " << test.b;
  }
}

TEST(SimilarNames, KeepsNamesAboveThresholdLeastSimilarFirst) {
  const std::vector<std::string_view> names{"chat", "build", "agent", "monitor", "init", "help"};
  EXPECT_EQ(similar_names("chta", names), (std::vector<std::string>{"chat"}));
  EXPECT_EQ(similar_names("aint", names), (std::vector<std::string>{"agent", "init"}));
  // Equal similarity keeps the order of the candidates.
  EXPECT_EQ(similar_names("che", names), (std::vector<std::string>{"chat", "help"}));
  EXPECT_TRUE(similar_names("zzzz", names).empty());
  EXPECT_TRUE(similar_names("", names).empty());
  // 0.7 itself is not above the threshold: "abcdefghij" vs "abcdefgxyz"
  // shares 7 of 10 letters in place: (0.7 + 0.7 + 1) / 3 = 0.8; five of ten
  // give (0.5 + 0.5 + 1) / 3 = 0.667.
  EXPECT_EQ(similar_names("abcdefghij", {"abcdefgxyz", "abcdevwxyz"}), (std::vector<std::string>{"abcdefgxyz"}));
}

TEST(ParserColour, FollowsTheRuleInOrder) {
  struct Case {
    ColourEnvironment environment;
    bool terminal;
    bool expected;
  };
  const Case cases[]{
      {{}, true, true},                                     // TERM unset counts as not dumb
      {{}, false, false},
      {{.term = "xterm-256color"}, true, true},
      {{.term = "dumb"}, true, false},
      {{.term = "dumb", .ci = ""}, true, true},
      {{.clicolor = "1", .term = "dumb"}, true, true},
      {{.clicolor = "0"}, true, false},
      {{.clicolor = "1"}, false, false},
      {{.no_color = "1"}, true, false},
      {{.no_color = ""}, true, true},                       // empty NO_COLOR does not count
      {{.no_color = "1", .clicolor_force = "1"}, true, false},
      {{.clicolor_force = "1"}, false, true},
      {{.clicolor_force = "0"}, false, true},               // any non-empty value forces
      {{.clicolor_force = ""}, false, false},
      {{.clicolor_force = "1", .clicolor = "0"}, false, true},
      {{.clicolor_force = "", .clicolor = "0"}, true, false},
      {{.ci = "true"}, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parser_output_coloured(cases[i].environment, cases[i].terminal), cases[i].expected) << "case " << i;
  }
}

TEST(LastPathComponent, TakesTheFileNamePart) {
  EXPECT_EQ(last_path_component("/usr/bin/vlk"), "vlk");
  EXPECT_EQ(last_path_component("vlk.exe"), "vlk.exe");
  EXPECT_EQ(last_path_component("a/b//"), "b");
  EXPECT_EQ(last_path_component("a/b/./."), "b");
  EXPECT_EQ(last_path_component("./vlk"), "vlk");
  EXPECT_EQ(last_path_component("."), "");
  EXPECT_EQ(last_path_component("a/.."), "");
  EXPECT_EQ(last_path_component("///"), "");
  EXPECT_EQ(last_path_component(""), "");
}

TEST(RichText, RendersStylesOrBareText) {
  RichText text;
  text.add("a").add("b").add("bold", Style::literal).add("", Style::invalid).add(" c");
  ASSERT_EQ(text.pieces().size(), 4u);  // adjacent plain pieces merge, empty plain pieces vanish
  EXPECT_EQ(text.plain(), "abbold c");
  EXPECT_EQ(text.render(false), "abbold c");
  EXPECT_EQ(text.render(true), "ab\x1b[1mbold\x1b[0m\x1b[33m\x1b[0m c");
  EXPECT_EQ(RichText("x", Style::heading).render(true), "\x1b[1m\x1b[4mx\x1b[0m");
  EXPECT_EQ(RichText("x", Style::error).render(true), "\x1b[1m\x1b[31mx\x1b[0m");
  EXPECT_EQ(RichText("x", Style::valid).render(true), "\x1b[32mx\x1b[0m");
}

}  // namespace
}  // namespace vlk::cli
