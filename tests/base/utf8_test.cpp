#include <gtest/gtest.h>

#include "base/utf8.h"

namespace vlk::utf8 {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEveryKindOfMalformedInput) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"é€😀", true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong three-byte form
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"a\x80", false},             // stray continuation byte
  };
  for (const auto& [input, valid] : cases) EXPECT_EQ(is_valid(input), valid) << testing::PrintToString(input);
  EXPECT_EQ(valid_prefix_length("ab\xC3"), 2u);
}

}  // namespace
}  // namespace vlk::utf8
