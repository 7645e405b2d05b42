#pragma once
// A file that a program appends its own log to, opened safely at a path the
// user named: never through a symbolic link at that path (the link is
// refused, not followed), only a regular file, appended to when it exists,
// and created readable and writable by its owner alone (mode 0600 whatever
// the umask; on Windows the folder's permissions apply). Each `append` is
// one write of the whole text. Failures come back as an Error worded as the
// system words them; a failed write is reported, never thrown.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::platform {

class PrivateLogFile {
 public:
  static Result<PrivateLogFile> open(const std::string& path);

  PrivateLogFile(PrivateLogFile&& other) noexcept;
  PrivateLogFile& operator=(PrivateLogFile&& other) noexcept;
  PrivateLogFile(const PrivateLogFile&) = delete;
  PrivateLogFile& operator=(const PrivateLogFile&) = delete;
  ~PrivateLogFile();

  Result<void> append(std::string_view text);

 private:
  explicit PrivateLogFile(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // a file descriptor (as an integer) or a Windows handle
};

}  // namespace vlk::platform
