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
//   styled [refuse]
//                prints a styled piece through the program's own output to a
//                console of its own (virtual-terminal processing off at
//                first; with "refuse" the console refuses to switch it on)
//                and reports the console's mode and the cells written
//   styled-pipe  prints a styled piece to its standard output (a pipe) while
//                it has a console, and reports whether the console was switched
//   interrupted  reads its console while Ctrl+C is typed there, surviving it
//                (a handler of its own), and reports what ReadConsoleW returned
//   launch PROGRAM ARGUMENTS
//                runs PROGRAM (relative to this program's folder) with the
//                console's input as its standard input and this program's
//                output and error, survives Ctrl+C itself, and ends with
//                PROGRAM's exit status

#include <windows.h>

#include <string>

#include "console/input.h"
#include "console/output.h"
#include "console/styled_text.h"
#include "platform/command_line.h"
#include "platform/console_mode_seam.h"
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

// The standard output the program was started with (taken first thing in
// main), for reports whatever the standard handles are by then.
HANDLE report = nullptr;

void tell(const std::string& text) {
  DWORD written = 0;
  WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The console inherited from the test, when it has one; otherwise a new one.
bool open_console(HANDLE& out, HANDLE& in) {
  auto open = [&out, &in] {
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    return GetConsoleMode(out, &mode) && GetConsoleMode(in, &mode);
  };
  if (open()) return true;
  FreeConsole();
  if (AllocConsole() && open()) return true;
  tell("no console\n");
  return false;
}

std::string virtual_terminal(HANDLE out) {
  DWORD mode = 0;
  GetConsoleMode(out, &mode);
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ? "on" : "off";
}

void leave_virtual_terminal(HANDLE out) {
  DWORD mode = 0;
  GetConsoleMode(out, &mode);
  SetConsoleMode(out, mode & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int console_mode() {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  if (!open_console(out, in)) return 0;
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

// The program's own styled text on a console: "Hi" in bright green and " there".
int styled_mode(bool refuse) {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  if (!open_console(out, in)) return 0;
  leave_virtual_terminal(out);
  if (refuse) platform::console_mode_seam::set_refuse_virtual_terminal(true);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(out, &info);
  const COORD start = info.dwCursorPosition;
  const std::string before = virtual_terminal(out);
  console::print(console::StyledText("Hi", console::Colour::bright_green));
  const std::string after_first_piece = virtual_terminal(out);
  console::print_line(" there");
  wchar_t cells[32] = {};
  DWORD read = 0;
  ReadConsoleOutputCharacterW(out, cells, 32, start, &read);
  std::string text;
  for (DWORD i = 0; i < read; ++i) {
    text += cells[i] == 0x1b ? std::string("^[") : std::string(1, static_cast<char>(cells[i]));
  }
  text.erase(text.find_last_not_of(' ') + 1);
  tell("virtual terminal " + before + " then " + after_first_piece + " cells [" + text + "]\n");
  return 0;
}

// The same piece on standard output, a pipe, while the process has a console.
int styled_pipe_mode() {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  if (!open_console(out, in)) return 0;
  leave_virtual_terminal(out);
  console::print(console::StyledText("Hi", console::Colour::bright_green));
  console::print_line(" there");
  tell("console virtual terminal " + virtual_terminal(out) + "\n");
  return 0;
}

BOOL WINAPI keep_running(DWORD) { return TRUE; }

// What ReadConsoleW itself returns for a read that Ctrl+C ends.
int interrupted_mode() {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  if (!open_console(out, in)) return 0;
  SetConsoleCtrlHandler(keep_running, TRUE);
  tell("reading\n");  // the test types Ctrl+C now
  wchar_t units[256];
  DWORD got = 12345;
  SetLastError(0);
  const BOOL succeeded = ReadConsoleW(in, units, 256, &got, nullptr);
  const DWORD error = GetLastError();
  tell("succeeded " + std::to_string(succeeded != 0) + " characters " + std::to_string(got) + " error " +
       std::to_string(error) + "\n");
  return 0;
}

int launch_mode(const std::string& program, const std::string& arguments) {
  SetConsoleCtrlHandler(keep_running, TRUE);  // a handler routine is not inherited
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    tell("no console\n");
    return 0;
  }
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, length);
  path.resize(path.find_last_of(L"\\/") + 1);
  path += std::wstring(program.begin(), program.end());
  std::wstring line = L"\"" + path + L"\" " + std::wstring(arguments.begin(), arguments.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    tell("cannot start the program\n");
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  report = GetStdHandle(STD_OUTPUT_HANDLE);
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
  } else if (mode == "styled") {
    return styled_mode(words.size() > 2 && words[2] == "refuse");
  } else if (mode == "styled-pipe") {
    return styled_pipe_mode();
  } else if (mode == "interrupted") {
    return interrupted_mode();
  } else if (mode == "launch" && words.size() > 2) {
    std::string arguments;
    for (size_t i = 3; i < words.size(); ++i) arguments += (i > 3 ? " " : "") + words[i];
    return launch_mode(words[2], arguments);
  } else {
    return 2;
  }
  return 0;
}
