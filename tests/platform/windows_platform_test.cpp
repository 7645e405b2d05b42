// The Windows platform layer in a real process: the command line as
// CreateProcessW hands it over, standard output to a pipe, a reader that has
// gone, no standard output at all, standard input from a pipe, the UTF-16
// environment, a console of the child's own, the monitor's Ctrl+C and the
// chat's, styled text on a console, files, and the system's error texts. Runs
// under Wine on the build machine.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/program_name.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "windows_child.h"

namespace vlk::platform_test {
namespace {

TEST(WindowsProcessTest, CommandLineWordsArriveAsUtf8) {
  ChildOptions options;
  options.arguments =
      u"words plain \"two words\" \"\" back\\\\slash \\\"quoted\\\" \"a\"\"b\" tail\\\\\" c\" "
      u"\u00e9t\u00e9 \u4f60\u597d \U0001F600";
  const auto result = run_child(options);
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes,
            "plain\ntwo words\n\nback\\\\slash\n\"quoted\"\na\"b\ntail\\ c\n"
            "\u00e9t\u00e9\n\u4f60\u597d\n\U0001F600\n");
}

TEST(WindowsProcessTest, PipeGetsTheExactBytesWithoutCarriageReturns) {
  ChildOptions options;
  options.arguments = u"print 3";
  const auto result = run_child(options);
  EXPECT_EQ(result.exit_status, 0u);
  EXPECT_EQ(result.stdout_bytes, "line 0\nline 1\nline 2\n");
  EXPECT_EQ(result.stderr_bytes, "all printed\n");
}

TEST(WindowsProcessTest, ReaderGoneStopsWithTheSystemsError) {
  ChildOptions options;
  options.arguments = u"print 1";
  options.stdout_reader_gone = true;
  const auto result = run_child(options);
  EXPECT_EQ(result.exit_status, 101u);
  // ERROR_NO_DATA (232) or ERROR_BROKEN_PIPE (109), with the system's words.
  const std::string& report = result.stderr_bytes;
  const std::string prefix = "failed printing to stdout: ";
  ASSERT_EQ(report.rfind(prefix, 0), 0u) << report;
  const bool known_code = report.ends_with(" (os error 232)\n") || report.ends_with(" (os error 109)\n");
  EXPECT_TRUE(known_code) << report;
  const std::string words = report.substr(prefix.size(), report.find(" (os error") - prefix.size());
  EXPECT_FALSE(words.empty());
  EXPECT_NE(words, "Unknown error");
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << report;
}

TEST(WindowsProcessTest, NoStandardOutputDropsTextSilently) {
  ChildOptions options;
  options.arguments = u"print 3";
  options.no_stdout = true;
  const auto result = run_child(options);
  EXPECT_EQ(result.exit_status, 0u);
  EXPECT_EQ(result.stderr_bytes, "all printed\n");
}

TEST(WindowsProcessTest, StandardInputFromAPipeIsReadAsBytes) {
  struct Case {
    std::optional<std::string> input;
    std::string output;
    unsigned long status;
  };
  const Case cases[] = {
      {"one\r\ntwo\nthree", "[one\r\n][two\n][three]end\n", 0},
      {"caf\xC3\xA9\n\x1a\n", "[caf\xC3\xA9\n][\x1a\n]end\n", 0},  // Ctrl+Z is no end of a pipe
      {"", "end\n", 0},
      {std::nullopt, "end\n", 0},
      {"ok\n\xFF\n", "[ok\n]error: stream did not contain valid UTF-8\n", 1},
  };
  for (const auto& entry : cases) {
    ChildOptions options;
    options.arguments = std::u16string(u"read");  // not = u"read": g++ 12 warns wrongly about that copy
    options.stdin_bytes = entry.input;
    const auto result = run_child(options);
    EXPECT_EQ(result.stdout_bytes, entry.output);
    EXPECT_EQ(result.exit_status, entry.status);
  }
}

TEST(WindowsProcessTest, EnvironmentIsReadAsUtf16) {
  std::u16string block;
  auto add = [&block](std::u16string entry) {
    block += entry;
    block.push_back(u'\0');
  };
  add(u"VLK_TEXT=caf\u00e9 \u4f60 \U0001F600");
  add(u"VLK_EMPTY=");
  std::u16string bad = u"VLK_BAD=a?b";
  bad[9] = 0xD800;
  add(bad);
  wchar_t root[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  add(u"SystemRoot=" + std::u16string(reinterpret_cast<char16_t*>(root), length));
  block.pop_back();

  struct Case {
    std::u16string name;
    std::string output;
  };
  const Case cases[] = {
      {u"VLK_TEXT", "[caf\u00e9 \u4f60 \U0001F600] [caf\u00e9 \u4f60 \U0001F600]\n"},
      {u"VLK_EMPTY", "[] []\n"},
      {u"VLK_BAD", "invalid [a\xED\xA0\x80" "b]\n"},  // not valid UTF-16: unset, though the raw value counts
      {u"VLK_MISSING", "unset\n"},
  };
  for (const auto& entry : cases) {
    ChildOptions options;
    options.arguments = u"env " + entry.name;
    options.environment = block;
    const auto result = run_child(options);
    EXPECT_EQ(result.stdout_bytes, entry.output);
  }
}

TEST(WindowsProcessTest, ExecutablePathIsTheFileItself) {
  ChildOptions options;
  options.arguments = u"exe";
  EXPECT_EQ(run_child(options).stdout_bytes, "platform_test_child.exe\n");
}

TEST(WindowsProcessTest, MsysTerminalsAreKnownByTheirPipeAndTerm) {
  wchar_t root[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  const std::u16string system_root = u"SystemRoot=" + std::u16string(reinterpret_cast<char16_t*>(root), length);
  struct Case {
    std::u16string pipe_name;
    std::u16string environment;
    std::string output;
  };
  const Case cases[] = {
      {u"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty0-to-master", u"TERM=xterm", "terminal yes escapes yes\n"},
      {u"\\\\.\\pipe\\cygwin-e022582115c10879-pty3-to-master", u"X=1", "terminal yes escapes yes\n"},
      {u"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty0-to-master", u"TERM=dumb", "terminal yes escapes no\n"},
      {u"\\\\.\\pipe\\vlk-some-other-pipe", u"TERM=xterm", "terminal no escapes no\n"},
      {u"", u"TERM=xterm", "terminal no escapes no\n"},  // an anonymous pipe
  };
  for (const auto& entry : cases) {
    ChildOptions options;
    options.arguments = u"colour";
    options.stdout_pipe_name = entry.pipe_name;
    options.environment = entry.environment + std::u16string(1, u'\0') + system_root;
    EXPECT_EQ(run_child(options).stdout_bytes, entry.output);
  }
}

TEST(WindowsProcessTest, LibrariesAndSymbols) {
  ChildOptions options;
  options.arguments = u"library";
  const auto result = run_child(options);
  const std::string expected_start =
      "kernel32 loaded\nsymbol found\nmissing symbol NoSuchFunction\ncannot load vlk-no-such-library.dll / ";
  ASSERT_EQ(result.stdout_bytes.substr(0, expected_start.size()), expected_start) << result.stdout_bytes;
  EXPECT_TRUE(result.stdout_bytes.ends_with(" (os error 126)\n")) << result.stdout_bytes;
}

TEST(WindowsConsoleTest, WritesUnicodeAndReadsUntilCtrlZ) {
  ChildOptions options;
  options.arguments = u"console";
  options.pseudo_console = true;
  const auto result = run_child(options);
  if (result.stdout_bytes == "no console\n") GTEST_SKIP() << "no console can be opened here";
  EXPECT_EQ(result.stdout_bytes,
            "terminal yes yes\n"
            "width yes\n"
            // U+2500 whole although its bytes came in two writes; no U+FFFD.
            "cells 2500 00E9 0021 failure 0\n"
            "virtual terminal on\n"
            // The parser's bold red through the console's text attributes.
            "styled 0045 0078 bright red yes then original yes failure 0\n"
            "read [hi \u00e9\r\n]\n"
            "read end\n"
            "read end\n");
}

TEST(WindowsProgramNameTest, BackslashesSeparateThePath) {
  EXPECT_EQ(cli::program_name({"C:\\Program Files\\vlk\\vlk.exe", "chat"}, ""), "vlk.exe");
  EXPECT_EQ(cli::program_name({"..\\bin/vlk.exe"}, ""), "vlk.exe");
  EXPECT_EQ(cli::program_name({}, "C:\\tools\\vlk.exe"), "vlk.exe");
}

// The monitor's Ctrl+C arrives as a console control event. (Wine delivers no
// Ctrl+Break event this way, so its default effect cannot be shown here.)
TEST(WindowsConsoleTest, MonitorClosesOnCtrlCFromItsConsole) {
  const std::string screen_end = "  Press Ctrl+C to exit\n";
  ChildOptions options;
  options.program = u"..\\..\\src\\vlk.exe";
  options.arguments = u"monitor";
  options.pseudo_console = true;
  options.event_after = screen_end;

  options.console_event = CTRL_C_EVENT;
  const auto result = run_child(options);
  EXPECT_EQ(result.exit_status, 0u) << result.stderr_bytes;
  EXPECT_TRUE(result.stdout_bytes.ends_with(screen_end + "\n  Monitor closed.\n")) << result.stdout_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
}

// True under Wine, whose console differs from Windows' where the tests below say.
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Ctrl+C typed at the chat prompt aborts the console read; that is no end of
// input, so the console's default handling ends the process and the
// session's closing line never comes. The status is STATUS_CONTROL_C_EXIT on
// Windows; Wine's default handler ends the process with 0. vlk.exe reads the
// console through the child, which only starts it.
TEST(WindowsConsoleTest, CtrlCAtTheChatPromptEndsTheProcess) {
  ChildOptions options;
  options.arguments = u"launch ..\\..\\src\\vlk.exe chat";
  options.pseudo_console = true;
  options.event_after = "You: ";
  options.console_keys = "\x03";
  const auto result = run_child(options);
  if (result.stdout_bytes == "no console\n") GTEST_SKIP() << "no console can be opened here";
  EXPECT_EQ(result.exit_status, under_wine() ? 0u : 0xC000013Au) << result.stdout_bytes << result.stderr_bytes;
  EXPECT_TRUE(result.stdout_bytes.ends_with("You: ")) << result.stdout_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
}

// What the line reader relies on (console_read.h): a read that Ctrl+C ends
// succeeds with no characters. Windows sets ERROR_OPERATION_ABORTED. The
// child survives Ctrl+C (a handler of its own); a Ctrl+C that comes before
// its read has begun only calls that handler, so Ctrl+C is typed until the
// child reports its read.
// Under Wine a typed Ctrl+C ends the child soon after, whatever its handlers
// say (one that ignores Ctrl+C too): whether the report gets out first is a
// race. There the classification of the result stands for this test
// (console_read_test.cpp, with Wine's form of it: success, no characters,
// last error 0).
TEST(WindowsConsoleTest, ReadThatCtrlCEndsHasNoCharacters) {
  if (under_wine()) GTEST_SKIP() << "Wine ends the process on Ctrl+C; see ConsoleReadTest";
  ChildOptions options;
  options.arguments = u"interrupted";
  options.pseudo_console = true;
  options.event_after = "reading\n";
  options.console_keys = "\x03";
  options.keys_until = "succeeded";
  const auto result = run_child(options);
  if (result.stdout_bytes == "no console\n") GTEST_SKIP() << "no console can be opened here";
  EXPECT_EQ(result.exit_status, 0u);
  EXPECT_EQ(result.stdout_bytes, "reading\nsucceeded 1 characters 0 error 995\n");
}

// The program's own styled text: a console is switched into virtual-terminal
// processing before the first styled piece; one that refuses gets plain text;
// with colour off, or with standard output on a pipe, the console is left as
// it is. The cells show what the console made of the bytes: Windows takes the
// sequences as styles, Wine's console keeps them as characters (so there
// they show that the sequences were written, and where they were not).
TEST(WindowsConsoleTest, StyledTextSwitchesTheConsoleOnlyWhenItIsStandardOutput) {
  wchar_t root[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  const std::u16string system_root = u"SystemRoot=" + std::u16string(reinterpret_cast<char16_t*>(root), length);
  struct Case {
    std::u16string arguments;
    std::u16string environment;
    std::string output;
  };
  const Case cases[] = {
      {u"styled", u"TERM=xterm",
       under_wine() ? "virtual terminal off then on cells [^[[92mHi^[[0m there]\n"
                    : "virtual terminal off then on cells [Hi there]\n"},
      {u"styled refuse", u"TERM=xterm", "virtual terminal off then off cells [Hi there]\n"},
      {u"styled", u"NO_COLOR=1", "virtual terminal off then off cells [Hi there]\n"},
      {u"styled-pipe", u"CLICOLOR_FORCE=1", "\x1b[92mHi\x1b[0m there\nconsole virtual terminal off\n"},
      {u"styled-pipe", u"TERM=xterm", "Hi there\nconsole virtual terminal off\n"},
  };
  for (const auto& entry : cases) {
    ChildOptions options;
    options.arguments = entry.arguments;
    options.pseudo_console = true;
    options.environment = entry.environment + std::u16string(1, u'\0') + system_root;
    const auto result = run_child(options);
    if (result.stdout_bytes == "no console\n") GTEST_SKIP() << "no console can be opened here";
    EXPECT_EQ(result.stdout_bytes, entry.output) << std::string(entry.arguments.begin(), entry.arguments.end());
    EXPECT_EQ(result.exit_status, 0u);
  }
}

// ---- files -----------------------------------------------------------------

class WindowsFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"vlk-platform-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    GetCurrentDirectoryW(MAX_PATH, previous_);
    SetCurrentDirectoryW(folder_.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryW(previous_);
    std::wstring command = L"cmd /c rmdir /s /q \"" + folder_ + L"\"";
    _wsystem(command.c_str());
  }
  static std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  static size_t entries_in(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    size_t count = 0;
    do {
      if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
  }

  std::wstring folder_;
  wchar_t previous_[MAX_PATH];
};

TEST_F(WindowsFilesTest, ProjectFileLandsBehindABackslash) {
  const std::string path = platform::join_path(".velkaro", "config.json");
  EXPECT_EQ(path, ".velkaro\\config.json");
  EXPECT_FALSE(platform::something_exists_at(path));
  ASSERT_TRUE(platform::create_directories(".velkaro").ok());
  ASSERT_TRUE(platform::create_directories(".velkaro").ok());  // an existing folder is fine

  const std::string text = "{\n  \"a\": \"\u00e9\"\n}";
  auto first = platform::write_new_file(path, text);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, platform::NewFile::written);
  EXPECT_EQ(contents(".velkaro/config.json"), text);  // line feeds only, no byte added
  EXPECT_TRUE(platform::something_exists_at(path));

  auto second = platform::write_new_file(path, "other");
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*second, platform::NewFile::already_there);
  EXPECT_EQ(contents(path), text);
  EXPECT_EQ(entries_in(L".velkaro"), 1u);  // no temporary file left behind
}

TEST_F(WindowsFilesTest, FoldersWithParentsAndNonAsciiNames) {
  ASSERT_TRUE(platform::create_directories("a\\b/c\u00e9\u4f60").ok());
  auto written = platform::write_new_file("a/b\\c\u00e9\u4f60\\f\u00e9.txt", "x");
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(platform::something_exists_at("a\\b\\c\u00e9\u4f60\\f\u00e9.txt"));
  EXPECT_TRUE(GetFileAttributesW(L"a\\b\\c\u00e9\u4f60\\f\u00e9.txt") != INVALID_FILE_ATTRIBUTES);
}

TEST_F(WindowsFilesTest, FailuresCarryTheSystemsCodeAndText) {
  std::ofstream("blocker") << "x";
  auto over_file = platform::create_directories("blocker");
  ASSERT_FALSE(over_file.ok());
  EXPECT_TRUE(over_file.error().message().ends_with(" (os error 183)")) << over_file.error().message();

  auto below_file = platform::write_new_file("blocker\\config.json", "x");
  ASSERT_FALSE(below_file.ok());
  EXPECT_TRUE(below_file.error().message().ends_with(" (os error 3)")) << below_file.error().message();
}

TEST(WindowsErrorTextTest, SystemWordsWithTheNumber) {
  for (int code : {2, 5, 109, 183, 232}) {
    const std::string text = platform::describe_os_error(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    const std::string words = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(words.empty());
    EXPECT_NE(words, "Unknown error") << code;
    EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(words.back(), '.') << text;
    EXPECT_NE(words.back(), ' ') << text;
  }
  EXPECT_EQ(platform::describe_os_error(0x3FFFFFF1), "Unknown error (os error 1073741809)");
}

}  // namespace
}  // namespace vlk::platform_test
