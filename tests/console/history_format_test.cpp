#include "console/history_format.h"

#include <gtest/gtest.h>

#include "console/saved_history.h"

namespace vlk::console {
namespace {

using history_format::decode_file;
using history_format::encode_entry;
using history_format::encode_file;
using history_format::kFormatLine;
using history_format::worth_saving;

const std::string kHeader(kFormatLine);

TEST(HistoryFormat, EachEntryIsOneLineAndDecodesToItself) {
  struct Case {
    std::string entry;
    std::string line;
  };
  const Case cases[] = {
      {"hello", "hello\n"},
      {"first\nsecond\nthird", "first\\nsecond\\nthird\n"},  // a pasted block
      {"a\r\nb", "a\\r\\nb\n"},
      {"C:\\new\\table", "C:\\\\new\\\\table\n"},             // a backslash before n is no line break
      {"ends with \\", "ends with \\\\\n"},
      {"\\n typed as two characters", "\\\\n typed as two characters\n"},
      {"caf\u00e9 \U0001F600\ttab", "caf\u00e9 \U0001F600\ttab\n"},
  };
  std::vector<std::string> entries;
  std::string file = kHeader;
  for (const Case& c : cases) {
    EXPECT_EQ(encode_entry(c.entry), c.line) << c.entry;
    entries.push_back(c.entry);
    file += c.line;
  }
  EXPECT_EQ(decode_file(file), entries);
  EXPECT_EQ(encode_file(entries), file);
}

TEST(HistoryFormat, DecodingSkipsWhatNoCompleteEntryCanBe) {
  struct Case {
    std::string name;
    std::string file;
    std::optional<std::vector<std::string>> entries;
  };
  const Case cases[] = {
      {"an empty file", "", std::vector<std::string>{}},
      {"only the format line", kHeader, std::vector<std::string>{}},
      {"a last line cut off", kHeader + "one\ntw", std::vector<std::string>{"one"}},
      {"empty lines", kHeader + "\none\n\n", std::vector<std::string>{"one"}},
      {"a line that is not UTF-8", kHeader + "bad \xC3(\ngood\n", std::vector<std::string>{"good"}},
      {"other escapes kept as they are", kHeader + "\\t\\x\\\n", std::vector<std::string>{"\\t\\x\\"}},
      {"some other file", "export PATH=/bin\n", std::nullopt},
      {"a format line that differs", "# vlk chat history 2\none\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_file(c.file), c.entries) << c.name;
}

TEST(HistoryFormat, AWholeFileKeepsTheLastThousandEntries) {
  std::vector<std::string> entries;
  for (int i = 1; i <= 1001; ++i) entries.push_back("entry " + std::to_string(i));
  auto decoded = decode_file(encode_file(entries));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1000u);
  EXPECT_EQ(decoded->front(), "entry 2");
  EXPECT_EQ(decoded->back(), "entry 1001");
}

TEST(HistoryFormat, WhichSentLinesAreSaved) {
  struct Case {
    std::string typed, entered, previous;
    bool saved;
  };
  const Case cases[] = {
      {"hello\n", "hello", "", true},
      {" secret\n", "secret", "", false},           // a leading space keeps a line out
      {"\tindented\n", "indented", "", true},       // only a space does
      {"\n", "", "", false},
      {"exit\n", "exit", "", false},
      {" QuIt \n", "QuIt", "", false},
      {"exiting\n", "exiting", "", true},
      {"again\n", "again", "again", false},          // a repeat of the line before
      {"again\n", "again", "Again", true},
      {"a\nb\n", "a\nb", "a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(worth_saving(c.typed, c.entered, c.previous), c.saved) << c.typed;
}

TEST(HistorySetting, WhatVelkaroHistoryAsksFor) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt setting, state_home, home;
    Opt path;
    bool warned;
  };
  const Case cases[] = {
      {std::nullopt, "/state", "/home/u", std::nullopt, false},
      {"", "/state", "/home/u", std::nullopt, false},
      {"0", "/state", "/home/u", std::nullopt, false},
      {"1", "/state", "/home/u", "/state/vlk/history", false},
      {"1", std::nullopt, "/home/u", "/home/u/.local/state/vlk/history", false},
      {"1", "", "/home/u", "/home/u/.local/state/vlk/history", false},
      {"1", "relative", "/home/u", "/home/u/.local/state/vlk/history", false},  // not absolute: ignored
      {"1", std::nullopt, std::nullopt, std::nullopt, true},
      {"1", std::nullopt, "relative", std::nullopt, true},
      {"/tmp/h", "/state", "/home/u", "/tmp/h", false},
      {"history.txt", "/state", "/home/u", std::nullopt, true},  // relative: memory only
      {"./h", "/state", "/home/u", std::nullopt, true},
      {"yes", "/state", "/home/u", std::nullopt, true},
      {"~/h", "/state", "/home/u", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto choice = SavedHistory::choose(c.setting, c.state_home, c.home);
    EXPECT_EQ(choice.path, c.path) << c.setting.value_or("(unset)");
    EXPECT_EQ(!choice.warning.empty(), c.warned) << c.setting.value_or("(unset)") << ": " << choice.warning;
  }
}

}  // namespace
}  // namespace vlk::console
