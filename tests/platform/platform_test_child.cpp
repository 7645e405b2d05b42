// The child program of the Windows platform tests. Its first word after the
// program name picks what it does; everything it prints goes through the
// platform layer under test.
//   words        each word of its own command line on a line of its own
//   env NAME     "unset", or the checked and the raw value in brackets
//   print N      N lines through the line-buffered standard output
//   read         each line of standard input, in brackets
//   exe          the last component of its own executable path
//   colour       whether standard output is a terminal and takes escape sequences
//   library      what opening libraries and looking up symbols gives
//   console      opens a console of its own and reports, on the standard
//                output it was started with, what writing to and reading
//                from that console gave

#include <windows.h>

#include <string>

#include "console/input.h"
#include "console/output.h"
#include "platform/command_line.h"
#include "platform/dynamic_library.h"
#include "platform/terminal.h"

using namespace vlk;

namespace {

void say(const std::string& text) { (void)platform::write_all(platform::Stream::output, text); }

std::string hex_units(const std::u16string& units) {
  std::string out;
  char buffer[8];
  for (char16_t unit : units) {
    snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(unit));
    out += buffer;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

void press(HANDLE input, wchar_t character, WORD key) {
  INPUT_RECORD records[2] = {};
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    records[i].Event.KeyEvent.bKeyDown = i == 0;
    records[i].Event.KeyEvent.wRepeatCount = 1;
    records[i].Event.KeyEvent.wVirtualKeyCode = key;
    records[i].Event.KeyEvent.uChar.UnicodeChar = character;
  }
  DWORD written = 0;
  WriteConsoleInputW(input, records, 2, &written);
}

void type_line(HANDLE input, const std::wstring& text) {
  for (wchar_t c : text) press(input, c, c == L'\r' ? VK_RETURN : 0);
}

int console_mode() {
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  auto tell = [report](const std::string& text) {
    DWORD written = 0;
    WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  };
  // The console inherited from the test, when it has one; otherwise a new one.
  auto open_console = [](HANDLE& out, HANDLE& in) {
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    return GetConsoleMode(out, &mode) && GetConsoleMode(in, &mode);
  };
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  if (!open_console(out, in)) {
    FreeConsole();
    if (!AllocConsole() || !open_console(out, in)) {
      tell("no console\n");
      return 0;
    }
  }
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, out);
  SetStdHandle(STD_INPUT_HANDLE, in);
  tell(std::string("terminal ") + (platform::is_terminal(platform::Stream::output) ? "yes" : "no") + " " +
       (platform::is_terminal(platform::Stream::input) ? "yes" : "no") + "\n");
  tell(std::string("width ") + (platform::terminal_width(platform::Stream::output) ? "yes" : "no") + "\n");

  // U+2500 cut between two writes, then U+00E9 and a line break.
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(out, &info);
  const COORD start = info.dwCursorPosition;
  int failure = platform::write_all(platform::Stream::output, "\xE2\x94");
  failure |= platform::write_all(platform::Stream::output, "\x80\xC3");
  failure |= platform::write_all(platform::Stream::output, "\xA9!\n");
  wchar_t cells[3] = {};
  DWORD read = 0;
  ReadConsoleOutputCharacterW(out, cells, 3, start, &read);
  tell("cells " + hex_units(std::u16string(reinterpret_cast<char16_t*>(cells), read)) + " failure " +
       std::to_string(failure) + "\n");

  // The parser's styles: virtual-terminal processing is switched on for both
  // output streams (they share this console here)...
  failure = platform::write_with_escape_sequences(platform::Stream::error, "");
  DWORD mode = 0;
  GetConsoleMode(out, &mode);
  tell(std::string("virtual terminal ") + ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ? "on" : "off") + "\n");
  SetConsoleMode(out, mode & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  // ... and where it cannot be, the text attributes show them: the cells
  // hold the bare text in its colours.
  GetConsoleScreenBufferInfo(out, &info);
  const COORD styled = info.dwCursorPosition;
  const WORD original = info.wAttributes;
  failure |= platform::write_with_console_attributes(platform::Stream::output, "\x1b[1m\x1b[31mE\x1b[0mx\n");
  WORD attributes[2] = {};
  ReadConsoleOutputCharacterW(out, cells, 2, styled, &read);
  ReadConsoleOutputAttribute(out, attributes, 2, styled, &read);
  const WORD colour_bits = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
  tell("styled " + hex_units(std::u16string(reinterpret_cast<char16_t*>(cells), 2)) + " bright red " +
       ((attributes[0] & colour_bits) == (FOREGROUND_RED | FOREGROUND_INTENSITY) ? "yes" : "no") + " then original " +
       (attributes[1] == original ? "yes" : "no") + " failure " + std::to_string(failure) + "\n");

  // Ctrl+Z then Enter on a line of its own ends the input.
  type_line(in, L"hi \u00e9\r");
  type_line(in, L"\x1a\r");
  for (int i = 0; i < 3; ++i) {
    auto line = console::read_line();
    if (!line) tell("read error " + line.error().message() + "\n");
    else if (!*line) tell("read end\n");
    else tell("read [" + **line + "]\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_process_signals();
  platform::remember_command_line(argc, argv);
  const auto& words = platform::command_line();
  const std::string mode = words.size() > 1 ? words[1] : "";

  if (mode == "words") {
    for (size_t i = 2; i < words.size(); ++i) say(words[i] + "\n");
  } else if (mode == "env" && words.size() > 2) {
    auto checked = platform::environment_variable(words[2].c_str());
    auto raw = platform::raw_environment_variable(words[2].c_str());
    if (!raw) say("unset\n");
    else say((checked ? "[" + *checked + "]" : "invalid") + " [" + *raw + "]\n");
  } else if (mode == "print" && words.size() > 2) {
    const int count = std::stoi(words[2]);
    for (int i = 0; i < count; ++i) console::print_line("line " + std::to_string(i));
    (void)platform::write_all(platform::Stream::error, "all printed\n");
  } else if (mode == "read") {
    while (true) {
      auto line = console::read_line();
      if (!line) {
        say("error: " + line.error().message() + "\n");
        return 1;
      }
      if (!*line) break;
      say("[" + **line + "]");
    }
    say("end\n");
  } else if (mode == "exe") {
    const std::string path = platform::executable_path();
    say(path.substr(path.find_last_of("\\/") + 1) + "\n");
  } else if (mode == "colour") {
    // Asked in this order: the escape test may switch a console's mode.
    const bool terminal = platform::is_terminal(platform::Stream::output);
    const bool escapes = platform::enable_escape_sequences(platform::Stream::output);
    say(std::string("terminal ") + (terminal ? "yes" : "no") + " escapes " + (escapes ? "yes" : "no") + "\n");
  } else if (mode == "library") {
    auto kernel = platform::DynamicLibrary::open("kernel32.dll");
    say(kernel ? "kernel32 loaded\n" : "kernel32: " + kernel.error().message() + "\n");
    if (kernel) {
      say(kernel->symbol("GetTickCount") ? "symbol found\n" : "symbol missing\n");
      auto missing = kernel->symbol("NoSuchFunction");
      say(missing ? "found?\n" : missing.error().message() + "\n");
    }
    auto absent = platform::DynamicLibrary::open("vlk-no-such-library.dll");
    if (!absent) say(absent.error().message() + " / " + absent.error().causes().at(0) + "\n");
  } else if (mode == "console") {
    return console_mode();
  } else {
    return 2;
  }
  return 0;
}
