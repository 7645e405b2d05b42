// SGR sequences turned into console text attributes.

#include <gtest/gtest.h>

#include "platform/console_attributes.h"

namespace vlk::platform {
namespace {

namespace attr = console_attribute;
constexpr uint16_t kGrey = attr::red | attr::green | attr::blue;
constexpr uint16_t kOnBlue = 0x0010;  // a background bit, kept throughout

TEST(ConsoleAttributesTest, TheParserStyles) {
  struct Case {
    const char* text;
    std::vector<AttributeRun> runs;
  };
  const Case cases[] = {
      {"plain", {{"plain", kGrey}}},
      {"", {}},
      // bold: the bright form of the console's colour
      {"\x1b[1mvlk\x1b[0m rest", {{"vlk", kGrey | attr::intensity}, {" rest", kGrey}}},
      // bold and underlined heading
      {"\x1b[1m\x1b[4mUsage:\x1b[0m x", {{"Usage:", kGrey | attr::intensity | attr::underscore}, {" x", kGrey}}},
      // bold red "error:"
      {"\x1b[1m\x1b[31merror:\x1b[0m bad", {{"error:", attr::red | attr::intensity}, {" bad", kGrey}}},
      {"\x1b[33m'x'\x1b[0m", {{"'x'", attr::red | attr::green}}},
      {"\x1b[32mtip\x1b[0m", {{"tip", attr::green}}},
      {"\x1b[96mcyan\x1b[0m", {{"cyan", attr::green | attr::blue | attr::intensity}}},
      {"\x1b[1;34mb\x1b[39mc\x1b[22md", {{"b", attr::blue | attr::intensity}, {"c", kGrey | attr::intensity},
                                          {"d", kGrey}}},
      {"\x1b[mreset", {{"reset", kGrey}}},
      // Adjacent runs with the same attributes are one run.
      {"a\x1b[0mb", {{"ab", kGrey}}},
      // Codes without a console form have no effect; other sequences stay text.
      {"\x1b[2mdim\x1b[0m", {{"dim", kGrey}}},
      {"\x1b[2Kx\x1b[", {{"\x1b[2Kx\x1b[", kGrey}}},
  };
  for (const auto& entry : cases) EXPECT_EQ(attribute_runs(entry.text, kGrey), entry.runs) << entry.text;
}

TEST(ConsoleAttributesTest, BackgroundOfTheConsoleIsKept) {
  const auto runs = attribute_runs("\x1b[31mred\x1b[0mback", kOnBlue | kGrey);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (AttributeRun{"red", uint16_t(kOnBlue | attr::red)}));
  EXPECT_EQ(runs[1], (AttributeRun{"back", uint16_t(kOnBlue | kGrey)}));
}

}  // namespace
}  // namespace vlk::platform
