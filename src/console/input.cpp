#include "console/input.h"

#include "base/utf8.h"
#include "platform/terminal.h"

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
    auto got = platform::read_standard_input(pending);
    if (!got) return std::move(got).error();
    if (*got == 0) {
      if (pending.empty()) return std::optional<std::string>();
      std::string line;
      line.swap(pending);
      if (!utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
      return std::optional<std::string>(std::move(line));
    }
  }
}

}  // namespace vlk::console
