#include "console/output.h"

#include <cstdlib>
#include <string>

#include "platform/os_error.h"
#include "platform/terminal.h"

namespace vlk::console {

namespace {

std::string& pending() {
  static std::string buffer;
  return buffer;
}

[[noreturn]] void stop_after_failed_write(int error_number) {
  std::string report = "failed printing to stdout: " + platform::describe_os_error(error_number) + "\n";
  platform::write_all(platform::Stream::error, report);
  std::_Exit(101);
}

void write_out(std::string_view text) {
  if (int failure = platform::write_all(platform::Stream::output, text)) stop_after_failed_write(failure);
}

}  // namespace

void print(std::string_view text) {
  std::string& buffer = pending();
  size_t last_break = text.rfind('\n');
  if (last_break == std::string_view::npos) {
    buffer.append(text);
    return;
  }
  buffer.append(text.substr(0, last_break + 1));
  std::string complete;
  complete.swap(buffer);
  buffer.assign(text.substr(last_break + 1));
  write_out(complete);
}

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  print(line);
}

void flush_stdout() {
  std::string& buffer = pending();
  if (buffer.empty()) return;
  std::string complete;
  complete.swap(buffer);
  write_out(complete);
}

}  // namespace vlk::console
