// The stand-in's own JSON reader: what it accepts and what it rejects.

#include "standin/json_reader.h"

#include <gtest/gtest.h>

namespace vlk::standin {
namespace {

TEST(StandinJsonReader, ReadsNestedValuesAndDecodesEscapes) {
  auto value = read_json(R"( {"a":[1,-2.5e3,true,false,null,{}],"s":"\u00e9\ud83d\ude00\/\b","a":0} )");
  ASSERT_TRUE(value) << value.error().message();
  ASSERT_EQ(value->kind, JsonValue::Kind::Object);
  ASSERT_EQ(value->members.size(), 3u);
  const JsonValue* array = value->member("a");  // the first of two members named "a"
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->items.size(), 6u);
  // Numbers keep their source spelling in text rather than a converted value, so "-2.5e3" comes
  // back unchanged.
  EXPECT_EQ(array->items[1].text, "-2.5e3");
  EXPECT_TRUE(array->items[2].boolean);
  EXPECT_EQ(array->items[4].kind, JsonValue::Kind::Null);
  EXPECT_EQ(value->member("s")->text, "\xC3\xA9\xF0\x9F\x98\x80/\b");
  EXPECT_EQ(value->member("missing"), nullptr);
}

TEST(StandinJsonReader, RejectsMalformedText) {
  // Each case pairs malformed input with its exact message, and the byte offset in the message is
  // where reading stopped. For example, in "[1 2]" the space after 1 is skipped, and the '2' at
  // byte 3 is where a comma or closing bracket was expected. Blank-only input fails at its end,
  // byte 2.
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of input at byte 0"},
      {"  ", "unexpected end of input at byte 2"},
      {"{\"a\":1,}", "expected a member name at byte 7"},
      {"[1 2]", "expected ',' or ']' at byte 3"},
      {"01", "trailing characters at byte 1"},
      {"1.", "expected a digit after '.' at byte 2"},
      {"\"a\tb\"", "control character in a string at byte 2"},
      {"\"\\x\"", "invalid escape at byte 2"},
      {"\"\\udc00\"", "unpaired surrogate escape at byte 7"},
      {"\"ab\xE2\x82\"", "invalid UTF-8 in a string at byte 3"},
      {"tru", "expected value at byte 0"},
      {"{\"a\" 1}", "expected ':' at byte 5"},
      {"\"open", "unexpected end of input in a string at byte 5"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto value = read_json(text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), message);
  }
  // Nesting depth is bounded: 600 nested arrays are rejected and 500 are read, so the limit lies
  // somewhere between those two depths.
  EXPECT_FALSE(read_json(std::string(600, '[') + std::string(600, ']')));
  EXPECT_TRUE(read_json(std::string(500, '[') + std::string(500, ']')));
}

}  // namespace
}  // namespace vlk::standin
