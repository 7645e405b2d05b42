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

  // ASCII is passed over eight bytes at a time: each case again after and
  // before ASCII of every length around that, and the valid prefix ends
  // where the case's own does.
  for (const auto& [input, valid] : cases) {
    for (size_t before = 0; before < 20; ++before) {
      for (size_t after : {0, 1, 7, 8, 9, 17}) {
        const std::string text = std::string(before, 'a') + input + std::string(after, 'z');
        EXPECT_EQ(is_valid(text), valid) << testing::PrintToString(text);
        if (!valid) {
          EXPECT_EQ(valid_prefix_length(text), before + valid_prefix_length(input)) << testing::PrintToString(text);
        }
      }
    }
  }
}

TEST(Utf8, MalformedPrefixIsTheLeadAndTheContinuationsItCouldStillTake) {
  const std::pair<std::string, size_t> cases[] = {
      {"\xFF", 1},              // no sequence starts with it
      {"\x80x", 1},             // stray continuation byte
      {"\xC3", 1},              // truncated at the end
      {"\xE2\x82", 2},          // truncated three-byte form
      {"\xE2\x82x", 2},         // broken before its last byte
      {"\xF0\x9F\x98", 3},      // truncated four-byte form
      {"\xE0\x80\x80", 1},      // overlong: the second byte is out of range
      {"\xED\xA0\x80", 1},      // surrogate
      {"\xF4\x90\x80\x80", 1},  // above U+10FFFF
  };
  for (const auto& [input, length] : cases) {
    EXPECT_EQ(malformed_prefix_length(input), length) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace vlk::utf8
