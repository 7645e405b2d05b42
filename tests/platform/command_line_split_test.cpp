// Splitting of the Windows command line into words, by the C runtime's rules.

#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace vlk::platform {
namespace {

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> words;
  for (const auto& word : split_windows_command_line(utf8_to_utf16(line))) words.push_back(utf16_to_wtf8(word));
  return words;
}

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(WindowsCommandLineTest, SplitsLikeTheCRuntime) {
  const SplitCase cases[] = {
      {"", {}},
      {"vlk.exe", {"vlk.exe"}},
      {"vlk.exe chat", {"vlk.exe", "chat"}},
      {"vlk.exe  \t agent\tsecurity   ", {"vlk.exe", "agent", "security"}},
      // Quotes group and are dropped, also in the middle of a word.
      {R"(vlk "build it" -o "out dir")", {"vlk", "build it", "-o", "out dir"}},
      {R"(vlk a"b c"d)", {"vlk", "ab cd"}},
      // Empty words.
      {R"(vlk agent "" "")", {"vlk", "agent", "", ""}},
      {R"(vlk "")", {"vlk", ""}},
      {R"(vlk "" )", {"vlk", ""}},
      // Backslashes: literal unless a quote follows.
      {R"(vlk C:\dir\file a\\b)", {"vlk", R"(C:\dir\file)", R"(a\\b)"}},
      {R"(vlk a\"b)", {"vlk", R"(a"b)"}},
      {R"(vlk a\\"b c")", {"vlk", R"(a\b c)"}},
      {R"(vlk a\\\"b)", {"vlk", R"(a\"b)"}},
      {R"(vlk "C:\dir\\" next)", {"vlk", R"(C:\dir\)", "next"}},
      {R"(vlk "trailing\")", {"vlk", R"(trailing")"}},
      {R"(vlk \\\\)", {"vlk", R"(\\\\)"}},
      // Two quotes inside quotes give one literal quote and quoting goes on.
      {R"(vlk "a""b c")", {"vlk", R"(a"b c)"}},
      {R"(vlk "say ""hi"" now")", {"vlk", R"(say "hi" now)"}},
      {R"(vlk """")", {"vlk", R"(")"}},
      // Outside quotes, "" opens and closes an empty quoted part.
      {R"(vlk a""b)", {"vlk", "ab"}},
      // An unclosed quote runs to the end of the line.
      {R"(vlk "open ended)", {"vlk", "open ended"}},
      // Only spaces and tabs separate words.
      {"vlk a\nb", {"vlk", "a\nb"}},
      // The program name: quotes group, backslashes are plain, and it ends at
      // the first blank outside quotes.
      {R"("C:\Program Files\vlk.exe" chat)", {R"(C:\Program Files\vlk.exe)", "chat"}},
      {R"(C:\tools\vlk.exe\ chat)", {R"(C:\tools\vlk.exe\)", "chat"}},
      {R"("C:\dir\"vlk.exe chat)", {R"(C:\dir\vlk.exe)", "chat"}},
      {R"(C:\a"b c"\vlk.exe x)", {R"(C:\ab c\vlk.exe)", "x"}},
      {R"(vlk\" x)", {R"(vlk\ x)"}},
      // A line that starts with a blank has an empty program name.
      {" chat", {"", "chat"}},
      // Non-ASCII text passes through whole.
      {"vlk.exe agent s\u00e9curit\u00e9 \"\u4f60\u597d \U0001F600\"", {"vlk.exe", "agent", "s\u00e9curit\u00e9",
                                                                           "\u4f60\u597d \U0001F600"}},
  };
  for (const auto& entry : cases) EXPECT_EQ(split(entry.line), entry.words) << "line: " << entry.line;
}

TEST(WindowsCommandLineTest, UnpairedSurrogatesSurviveAsInvalidUtf8) {
  std::u16string line = u"vlk.exe chat -m x";
  line.back() = 0xD800;
  const auto words = split_windows_command_line(line);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(utf16_to_wtf8(words[3]), "\xED\xA0\x80");
  EXPECT_EQ(utf16_to_utf8(words[3]), std::nullopt);
}

}  // namespace
}  // namespace vlk::platform
