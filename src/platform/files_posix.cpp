#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/new_file_seam.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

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

std::function<void(const std::string&)>& before_publish_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

bool g_fallback_only = false;

/// Renames `from` to `to` unless something stands at `to`: 0, or the errno of
/// the failure (EEXIST when something stood there). Called through the system
/// call itself, so that a C library without the wrapper does not matter.
int rename_without_replacing(const char* from, const char* to) {
  if (g_fallback_only) return EINVAL;
  if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

/// The same for file systems that refuse the exclusive rename: a second name
/// for the file (which fails when `to` exists), then the temporary name gone.
int link_without_replacing(const char* from, const char* to) {
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

/// Makes a new name in `folder` survive a crash of the machine. Some file
/// systems cannot sync a folder (EINVAL); the name is then as safe as they
/// make it.
int sync_folder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int failure = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return failure == EINVAL ? 0 : failure;
}

}  // namespace

namespace new_file_seam {
void set_before_publish(std::function<void(const std::string& path)> hook) { before_publish_hook() = std::move(hook); }
void set_fallback_only(bool fallback_only) { g_fallback_only = fallback_only; }
}  // namespace new_file_seam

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
  if (!outcome) {
    unlink(temporary.c_str());
    return std::move(outcome).error();
  }
  if (const auto& hook = before_publish_hook()) hook(path);

  // Publishing never replaces what stands at `path` by now: whatever came
  // into being there since the caller looked (another init, an editor, a
  // checkout) is kept.
  int failure = rename_without_replacing(temporary.c_str(), path.c_str());
  if (failure == EINVAL || failure == ENOSYS || failure == EOPNOTSUPP) {
    failure = link_without_replacing(temporary.c_str(), path.c_str());
  }
  if (failure != 0) {
    unlink(temporary.c_str());
    if (failure == EEXIST) return NewFile::already_there;
    return Error::from_errno(failure);
  }
  if (int unsynced = sync_folder(folder)) return Error::from_errno(unsynced);
  return NewFile::written;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace vlk::platform
