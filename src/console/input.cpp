#include "console/input.h"

#include <cerrno>
#include <unistd.h>

#include "base/utf8.h"

namespace vlk::console {

namespace {
// Bytes read past the end of the line returned last.
std::string& unread() {
  static std::string bytes;
  return bytes;
}
}  // namespace

Result<std::optional<std::string>> read_line() {
  std::string& pending = unread();
  size_t scanned = 0;
  while (true) {
    size_t end = pending.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      if (!utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
      return std::optional<std::string>(std::move(line));
    }
    scanned = pending.size();
    char chunk[4096];
    ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) got = 0;  // no standard input at all reads as its end
      else return Error::from_errno(errno);
    }
    if (got == 0) {
      if (pending.empty()) return std::optional<std::string>();
      std::string line;
      line.swap(pending);
      if (!utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
      return std::optional<std::string>(std::move(line));
    }
    pending.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace vlk::console
