#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/utf8.h"
#include "platform/terminal.h"

namespace vlk::platform {

bool is_terminal(Stream stream) { return isatty(static_cast<int>(stream)) == 1; }

std::optional<size_t> terminal_width(Stream stream) {
  winsize size{};
  if (ioctl(static_cast<int>(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

bool enable_escape_sequences(Stream stream) {
  if (!is_terminal(stream)) return false;
  auto term = environment_variable("TERM");
  return !(term && *term == "dumb");
}

bool prepare_for_escape_sequences(Stream) { return true; }  // nothing to switch

int write_all(Stream stream, std::string_view data) {
  const int fd = static_cast<int>(stream);
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return 0;  // no handle at all: the text is dropped
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking stream handed over by the launcher: wait until its
        // reader has made room. A failed wait is left to the next write to
        // report.
        pollfd ready{fd, POLLOUT, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::string executable_path() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

void occupy_missing_standard_streams() {
  // Note first which are closed: opening the stand-in for one takes the
  // lowest free number, which must be that stream's own.
  bool closed[3];
  for (int fd = 0; fd < 3; ++fd) closed[fd] = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
  for (int fd = 0; fd < 3; ++fd) {
    if (!closed[fd]) continue;
    int null_device = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_device < 0) continue;  // no null device: the stream stays closed
    if (null_device != fd) {
      ::dup2(null_device, fd);
      ::close(null_device);
    }
  }
}

void prepare_process_signals() { std::signal(SIGPIPE, SIG_IGN); }

int write_with_escape_sequences(Stream stream, std::string_view data) { return write_all(stream, data); }

Result<size_t> read_standard_input(std::string& bytes) {
  char chunk[4096];
  while (true) {
    ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return size_t{0};  // no standard input at all reads as its end
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking input handed over by the launcher: wait until it
        // has something. A failed wait is left to the next read to report.
        pollfd ready{0, POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        continue;
      }
      return Error::from_errno(errno);
    }
    bytes.append(chunk, static_cast<size_t>(got));
    return static_cast<size_t>(got);
  }
}

std::optional<std::string> raw_environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vlk::platform
