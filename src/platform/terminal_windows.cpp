#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/console_attributes.h"
#include "platform/console_mode_seam.h"
#include "platform/console_read.h"
#include "platform/os_error.h"
#include "platform/terminal.h"
#include "platform/utf16.h"

namespace vlk::platform {

namespace {

HANDLE handle_of(Stream stream) {
  switch (stream) {
    case Stream::input: return GetStdHandle(STD_INPUT_HANDLE);
    case Stream::output: return GetStdHandle(STD_OUTPUT_HANDLE);
    case Stream::error: return GetStdHandle(STD_ERROR_HANDLE);
  }
  return nullptr;
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return usable(handle) && GetConsoleMode(handle, &mode) != 0;
}

// MSYS and Cygwin terminals hand their programs a named pipe called like
// "\msys-1888ae32e00d56aa-pty0-to-master" (or "cygwin-...").
bool is_msys_terminal(HANDLE handle) {
  if (!usable(handle) || GetFileType(handle) != FILE_TYPE_PIPE) return false;
  constexpr size_t kNameUnits = MAX_PATH;
  alignas(FILE_NAME_INFO) char buffer[sizeof(FILE_NAME_INFO) + kNameUnits * sizeof(wchar_t)];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer)) return false;
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const bool msys_kind = name.find(L"msys-") != std::wstring_view::npos || name.find(L"cygwin-") != std::wstring_view::npos;
  const bool pty = name.find(L"-pty") != std::wstring_view::npos;
  const bool master_end =
      name.find(L"-to-master") != std::wstring_view::npos || name.find(L"-from-master") != std::wstring_view::npos;
  return msys_kind && pty && master_end;
}

// One per output stream: the UTF-8 bytes of a sequence cut at the end of
// the last write to the console, kept for the next.
struct ConsoleWriter {
  std::mutex lock;
  Utf8ToUtf16Stream converter;
};

ConsoleWriter& console_writer(Stream stream) {
  static ConsoleWriter writers[3];
  return writers[static_cast<int>(stream)];
}

int write_console_units(HANDLE handle, std::u16string_view units) {
  // Large writes go in pieces (old consoles refuse very long ones); a piece
  // never ends between the two halves of a surrogate pair.
  constexpr size_t kPiece = 8192;
  while (!units.empty()) {
    size_t length = units.size() < kPiece ? units.size() : kPiece;
    if (length < units.size() && units[length - 1] >= 0xD800 && units[length - 1] <= 0xDBFF) --length;
    DWORD written = 0;
    if (!WriteConsoleW(handle, units.data(), static_cast<DWORD>(length), &written, nullptr))
      return static_cast<int>(GetLastError());
    if (written == 0) return static_cast<int>(ERROR_WRITE_FAULT);
    units.remove_prefix(written);
  }
  return 0;
}

int write_console(Stream stream, HANDLE handle, std::string_view data) {
  ConsoleWriter& writer = console_writer(stream);
  std::lock_guard<std::mutex> guard(writer.lock);
  const std::u16string units = writer.converter.convert(data);
  return write_console_units(handle, units);
}

int write_bytes(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_INVALID_HANDLE) return 0;  // no usable handle: the text is dropped
      return static_cast<int>(failure);
    }
    data.remove_prefix(written);
  }
  return 0;
}

// Set by tests only (console_mode_seam.h).
std::atomic<bool> refuse_virtual_terminal{false};

bool switch_to_virtual_terminal(HANDLE handle) {
  DWORD mode = 0;
  if (!usable(handle) || !GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  if (refuse_virtual_terminal) {
    // What a console too old for the mode answers.
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int write_with_attributes(Stream stream, HANDLE handle, std::string_view data) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle, &info)) return write_console(stream, handle, data);
  int failure = 0;
  for (const AttributeRun& run : attribute_runs(data, info.wAttributes)) {
    SetConsoleTextAttribute(handle, run.attributes);
    failure = write_console(stream, handle, run.text);
    if (failure != 0) break;
  }
  SetConsoleTextAttribute(handle, info.wAttributes);
  return failure;
}

std::optional<std::u16string> wide_environment_variable(const char* name) {
  const std::u16string wide_name = utf8_to_utf16(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  std::vector<wchar_t> buffer(256);
  while (true) {
    // An empty value also answers 0; only the error code tells it from unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(key, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();
    }
    if (length < buffer.size()) return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
    buffer.resize(length);
  }
}

// What a console read left over for the next one.
struct ConsoleInput {
  char16_t high_surrogate = 0;  // the first half of a pair cut by the read
  bool ended = false;           // Ctrl+Z was read: the input is over
};

// How long a reader whose read Ctrl+C aborted waits before reading again:
// time for the console's control handler, on a thread of its own, to end the
// process (a read started again meanwhile does no harm: the end takes it too).
constexpr DWORD kPauseAfterInterruptedRead = 100;  // milliseconds

Result<size_t> read_console(HANDLE handle, std::string& bytes) {
  static ConsoleInput state;
  if (state.ended) return size_t{0};
  wchar_t units[4096];
  while (true) {
    DWORD got = 0;
    const bool succeeded = ReadConsoleW(handle, units, 4096, &got, nullptr) != 0;
    const DWORD last_error = GetLastError();
    const ConsoleRead read = classify_console_read(succeeded, got, last_error);
    if (read == ConsoleRead::failed) return os_error(static_cast<int>(last_error));
    if (read == ConsoleRead::interrupted) {
      Sleep(kPauseAfterInterruptedRead);
      continue;
    }
    std::u16string text;
    if (state.high_surrogate != 0) text.push_back(state.high_surrogate);
    state.high_surrogate = 0;
    text.append(reinterpret_cast<const char16_t*>(units), got);
    // Ctrl+Z typed on a line ends the input there, as it does for the C
    // runtime's console streams.
    const size_t ctrl_z = text.find(u'\x1a');
    if (ctrl_z != std::u16string::npos) {
      text.resize(ctrl_z);
      state.ended = true;
    } else if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
      state.high_surrogate = text.back();
      text.pop_back();
    }
    const std::string converted = utf16_to_wtf8(text);
    bytes.append(converted);
    if (!converted.empty() || state.ended) return converted.size();
  }
}

}  // namespace

bool is_terminal(Stream stream) {
  const HANDLE handle = handle_of(stream);
  return is_console(handle) || is_msys_terminal(handle);
}

std::optional<size_t> terminal_width(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<size_t>(columns);
}

bool enable_escape_sequences(Stream stream) {
  const HANDLE handle = handle_of(stream);
  if (is_msys_terminal(handle)) {
    auto term = environment_variable("TERM");
    return !(term && *term == "dumb");
  }
  return switch_to_virtual_terminal(handle);
}

bool prepare_for_escape_sequences(Stream stream) {
  const HANDLE handle = handle_of(stream);
  if (!is_console(handle)) return true;
  return switch_to_virtual_terminal(handle);
}

int write_all(Stream stream, std::string_view data) {
  const HANDLE handle = handle_of(stream);
  if (!usable(handle)) return 0;  // no handle at all: the text is dropped
  if (data.empty()) return 0;
  if (is_console(handle)) return write_console(stream, handle, data);
  return write_bytes(handle, data);
}

int write_with_escape_sequences(Stream stream, std::string_view data) {
  const HANDLE handle = handle_of(stream);
  if (!is_console(handle)) return write_all(stream, data);
  const bool output_switched = switch_to_virtual_terminal(handle_of(Stream::output));
  const bool error_switched = switch_to_virtual_terminal(handle_of(Stream::error));
  const bool switched = stream == Stream::output ? output_switched : error_switched;
  if (switched) return write_console(stream, handle, data);
  return write_with_attributes(stream, handle, data);
}

int write_with_console_attributes(Stream stream, std::string_view data) {
  const HANDLE handle = handle_of(stream);
  if (!is_console(handle)) return write_all(stream, data);
  return write_with_attributes(stream, handle, data);
}

Result<size_t> read_standard_input(std::string& bytes) {
  const HANDLE handle = handle_of(Stream::input);
  if (!usable(handle)) return size_t{0};  // no standard input at all reads as its end
  if (is_console(handle)) return read_console(handle, bytes);
  char chunk[4096];
  DWORD got = 0;
  if (!ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
    const DWORD failure = GetLastError();
    // A pipe whose writer has closed it, or the end of a file: end of input.
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF || failure == ERROR_INVALID_HANDLE)
      return size_t{0};
    return os_error(static_cast<int>(failure));
  }
  bytes.append(chunk, got);
  return static_cast<size_t>(got);
}

std::optional<std::string> environment_variable(const char* name) {
  auto value = wide_environment_variable(name);
  if (!value) return std::nullopt;
  return utf16_to_utf8(*value);
}

std::optional<std::string> raw_environment_variable(const char* name) {
  auto value = wide_environment_variable(name);
  if (!value) return std::nullopt;
  return utf16_to_wtf8(*value);
}

std::string executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size())
      return utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
    buffer.resize(buffer.size() * 2);
  }
}

// A write to a pipe whose reader is gone fails with an error code on Windows;
// there is no signal to set aside.
// Windows hands out handles, not the lowest free number: a handle opened
// later can never be taken for a standard stream that the process was
// started without. Such a stream stays absent, and the functions above treat
// an absent handle as an empty input and a sink for output.
void occupy_missing_standard_streams() {}

void prepare_process_signals() {}

void console_mode_seam::set_refuse_virtual_terminal(bool refuse) { refuse_virtual_terminal = refuse; }

}  // namespace vlk::platform
