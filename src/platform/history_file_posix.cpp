#include "platform/history_file.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlk::platform {

namespace {

// Creates the folder and any missing parents with mode 0700 (set again
// after mkdir, which the umask may have narrowed).
Result<void> create_private_folders(const std::string& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Error(folder + " is not a folder");
  }
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = create_private_folders(folder.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int failure = errno;
    if (failure == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return Error::from_errno(failure);
  }
  if (::chmod(folder.c_str(), 0700) != 0) return Error::from_errno(errno);
  return {};
}

// Opens the regular file at `path` for reading and appending, creating it
// with mode 0600 when nothing is there. Never follows a symbolic link at the
// path and never blocks on a FIFO.
Result<int> open_private_file(const std::string& path) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    if (::fchmod(fd, 0600) != 0) {
      const int failure = errno;
      ::close(fd);
      return Error::from_errno(failure);
    }
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    const int failure = errno;
    if (failure == ELOOP) return Error(path + " is a symbolic link");
    if (failure == EISDIR) return Error(path + " is a folder");
    return Error::from_errno(failure);
  }
  struct stat info {};
  std::optional<std::string> refusal;
  if (::fstat(fd, &info) != 0) {
    refusal = Error::from_errno(errno).message();
  } else if (S_ISDIR(info.st_mode)) {
    refusal = path + " is a folder";
  } else if (S_ISFIFO(info.st_mode)) {
    refusal = path + " is a FIFO";
  } else if (!S_ISREG(info.st_mode)) {
    refusal = path + " is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    refusal = path + " belongs to another user";
  }
  if (!refusal && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refusal = Error::from_errno(errno).message();
  }
  if (refusal) {
    ::close(fd);
    return Error(*refusal);
  }
  return fd;
}

Result<void> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<std::string> read_all(int fd) {
  std::string contents;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (got == 0) return contents;
    contents.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

class PosixHistoryFile final : public HistoryFile {
 public:
  PosixHistoryFile(std::string path, int fd, bool open_to_others)
      : path_(std::move(path)), fd_(fd), open_to_others_(open_to_others) {}
  ~PosixHistoryFile() override { ::close(fd_); }
  PosixHistoryFile(const PosixHistoryFile&) = delete;
  PosixHistoryFile& operator=(const PosixHistoryFile&) = delete;

  bool open_to_others() const override { return open_to_others_; }

  Result<std::string> read() override {
    auto locked = lock(LOCK_SH);
    if (!locked) return std::move(locked).error();
    auto contents = read_all(fd_);
    ::flock(fd_, LOCK_UN);
    return contents;
  }

  Result<void> append(std::string_view bytes, std::string_view first_when_empty) override {
    auto locked = lock(LOCK_EX);
    if (!locked) return locked;
    struct stat info {};
    Result<void> written;
    if (::fstat(fd_, &info) != 0) {
      written = Error::from_errno(errno);
    } else if (info.st_size == 0 && !first_when_empty.empty()) {
      written = write_whole(fd_, std::string(first_when_empty) + std::string(bytes));
    } else {
      written = write_whole(fd_, bytes);
    }
    ::flock(fd_, LOCK_UN);
    return written;
  }

  Result<void> rewrite(const std::function<std::optional<std::string>(std::string_view)>& change) override {
    auto locked = lock(LOCK_EX);
    if (!locked) return locked;
    auto replaced = replace_locked(change);
    // Closing the old file (after the new one is in place) releases the lock.
    ::flock(fd_, LOCK_UN);
    return replaced;
  }

 private:
  // Locks the file that the path names now. The open file is locked; when
  // the path has meanwhile come to name another file (another session's
  // rewrite renamed a new one into place, or the file was removed), that
  // one is opened (or created) and locked instead.
  //
  // The lock is not fair: a session rewriting the file again and again can
  // take the new file's lock before a waiting session gets there, so one
  // retry per rewrite is normal. Only a file that keeps being replaced for
  // whole seconds is given up on.
  Result<void> lock(int kind) {
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up_at) {
      while (::flock(fd_, kind) != 0) {
        if (errno != EINTR) return Error::from_errno(errno);
      }
      struct stat held {}, named {};
      if (::fstat(fd_, &held) != 0) {
        const int failure = errno;
        ::flock(fd_, LOCK_UN);
        return Error::from_errno(failure);
      }
      if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        return {};
      }
      ::flock(fd_, LOCK_UN);
      auto reopened = open_private_file(path_);
      if (!reopened) return std::move(reopened).error();
      ::close(fd_);
      fd_ = *reopened;
    }
    return Error(path_ + " keeps being replaced");
  }

  Result<void> replace_locked(const std::function<std::optional<std::string>(std::string_view)>& change) {
    auto contents = read_all(fd_);
    if (!contents) return std::move(contents).error();
    const std::optional<std::string> replacement = change(*contents);
    if (!replacement) return {};
    std::string temporary = path_ + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    Result<void> written = ::fchmod(fd, 0600) == 0 ? write_whole(fd, *replacement) : Error::from_errno(errno);
    if (written && ::fsync(fd) != 0) written = Error::from_errno(errno);
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path_.c_str()) != 0) written = Error::from_errno(errno);
    if (!written) {
      ::unlink(temporary.c_str());
      return written;
    }
    // From here on the new file is the one appended to; the old one, still
    // locked, is closed by the caller's unlock and the close below.
    auto reopened = open_private_file(path_);
    if (!reopened) return std::move(reopened).error();
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = *reopened;
    return {};
  }

  std::string path_;
  int fd_;
  bool open_to_others_;
};

}  // namespace

std::optional<std::string> HistoryFile::unsupported() { return std::nullopt; }

Result<std::unique_ptr<HistoryFile>> HistoryFile::open(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto folder = create_private_folders(path.substr(0, slash)); !folder) return std::move(folder).error();
  }
  auto fd = open_private_file(path);
  if (!fd) return std::move(fd).error();
  struct stat info {};
  const bool open_to_others = ::fstat(*fd, &info) == 0 && (info.st_mode & 077) != 0;
  return std::unique_ptr<HistoryFile>(std::make_unique<PosixHistoryFile>(path, *fd, open_to_others));
}

}  // namespace vlk::platform
