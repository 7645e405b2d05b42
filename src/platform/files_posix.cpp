#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlk::platform {

bool something_exists_at(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return {};
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Error::from_errno(EEXIST);
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = create_directories(path.substr(0, slash));
    if (!parent) return parent;
  }
  if (mkdir(path.c_str(), 0777) != 0) {
    int failure = errno;
    // Someone else may have made it in the meantime.
    if (failure == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return Error::from_errno(failure);
  }
  return {};
}

namespace {

Result<void> write_all_to(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Result<NewFile> write_new_file(const std::string& path, std::string_view contents) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  // A new name each try; O_EXCL makes sure we never open an existing file or
  // follow a link someone placed there. The mode honours the umask as a plain
  // file creation would.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + "." + base + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Error::from_errno(errno);
  }
  if (fd < 0) return Error::from_errno(EEXIST);

  Result<void> outcome = write_all_to(fd, contents);
  if (outcome && fsync(fd) != 0) outcome = Error::from_errno(errno);
  if (close(fd) != 0 && outcome) outcome = Error::from_errno(errno);
  if (outcome && rename(temporary.c_str(), path.c_str()) != 0) outcome = Error::from_errno(errno);
  if (!outcome) {
    unlink(temporary.c_str());
    return std::move(outcome).error();
  }
  return NewFile::written;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace vlk::platform
