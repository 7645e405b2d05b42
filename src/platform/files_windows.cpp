#include <windows.h>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path_separators.h"
#include "platform/utf16.h"

namespace vlk::platform {

namespace {

std::wstring wide_path(std::string_view path) {
  const std::u16string wide = utf8_to_utf16(path);
  return std::wstring(wide.begin(), wide.end());
}

Error last_error() { return os_error(static_cast<int>(GetLastError())); }

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<void> write_all_to(HANDLE file, std::string_view contents) {
  while (!contents.empty()) {
    const DWORD chunk = contents.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(contents.size());
    DWORD written = 0;
    if (!WriteFile(file, contents.data(), chunk, &written, nullptr)) return last_error();
    contents.remove_prefix(written);
  }
  return {};
}

}  // namespace

bool something_exists_at(const std::string& path) {
  // A symbolic link or junction answers with its own attributes: it is not
  // followed, so a dangling one counts too.
  return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return {};
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return os_error(ERROR_ALREADY_EXISTS);
  }
  size_t separator = path.find_last_of(kPathSeparators);
  while (separator != std::string::npos && separator > 0 && is_path_separator(path[separator - 1])) --separator;
  // A drive ("C:") or the root is never created, only what lies below it.
  if (separator != std::string::npos && separator > 0 && !(separator == 2 && path[1] == ':')) {
    auto parent = create_directories(path.substr(0, separator));
    if (!parent) return parent;
  }
  if (!CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD failure = GetLastError();
    // Someone else may have made it in the meantime.
    if (failure == ERROR_ALREADY_EXISTS && is_directory(wide)) return {};
    return os_error(static_cast<int>(failure));
  }
  return {};
}

Result<NewFile> write_new_file(const std::string& path, std::string_view contents) {
  const size_t separator = path.find_last_of(kPathSeparators);
  const std::string folder = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
  const std::string base = separator == std::string::npos ? path : path.substr(separator + 1);

  // A new name each try; CREATE_NEW never opens a file that is already there.
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = wide_path(folder + "." + base + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(attempt));
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return last_error();
  }
  if (file == INVALID_HANDLE_VALUE) return os_error(ERROR_FILE_EXISTS);

  Result<void> outcome = write_all_to(file, contents);
  if (outcome && !FlushFileBuffers(file)) outcome = last_error();
  if (!CloseHandle(file) && outcome) outcome = last_error();
  if (!outcome) {
    DeleteFileW(temporary.c_str());
    return std::move(outcome).error();
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything stands at
  // the path, so nothing there is ever replaced.
  if (!MoveFileExW(temporary.c_str(), wide_path(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD failure = GetLastError();
    DeleteFileW(temporary.c_str());
    if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS) return NewFile::already_there;
    return os_error(static_cast<int>(failure));
  }
  return NewFile::written;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  joined.push_back('\\');
  joined.append(name);
  return joined;
}

}  // namespace vlk::platform
