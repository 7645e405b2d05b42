#include "platform/private_log_file.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/utf16.h"

namespace vlk::platform {

Result<PrivateLogFile> PrivateLogFile::open(const std::string& path) {
  std::u16string wide = utf8_to_utf16(path);
  // The reparse point itself is opened rather than what it points to, so a
  // link at the path is seen and refused below instead of being followed.
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return os_error(static_cast<int>(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    DWORD failure = GetLastError();
    CloseHandle(file);
    return os_error(static_cast<int>(failure));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    return Error("it is a symbolic link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Error("it is not a regular file");
  }
  return PrivateLogFile(file);
}

PrivateLogFile::PrivateLogFile(PrivateLogFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

PrivateLogFile& PrivateLogFile::operator=(PrivateLogFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

PrivateLogFile::~PrivateLogFile() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

Result<void> PrivateLogFile::append(std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = text.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(static_cast<HANDLE>(handle_), text.data(), chunk, &written, nullptr)) {
      return os_error(static_cast<int>(GetLastError()));
    }
    text.remove_prefix(written);
  }
  return {};
}

}  // namespace vlk::platform
