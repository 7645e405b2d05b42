#include "platform/command_line.h"

namespace vlk::platform {

namespace {
std::vector<std::string>& words() {
  static std::vector<std::string> stored;
  return stored;
}
}  // namespace

void remember_command_line(int argc, char** argv) {
  auto& stored = words();
  stored.assign(argv, argv + argc);
}

const std::vector<std::string>& command_line() { return words(); }

}  // namespace vlk::platform
