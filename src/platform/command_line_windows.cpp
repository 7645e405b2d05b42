#include <windows.h>

#include "platform/command_line.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace vlk::platform {

namespace {
std::vector<std::string>& words() {
  static std::vector<std::string> stored;
  return stored;
}
}  // namespace

// The narrow argv went through the ANSI code page and lost whatever it cannot
// show: the words are taken from the wide command line instead. A word that
// is not valid UTF-16 keeps its unpaired surrogates in their three-byte form,
// which the parser then reports as text that is not valid Unicode.
void remember_command_line(int, char**) {
  const auto* line = reinterpret_cast<const char16_t*>(GetCommandLineW());
  auto& stored = words();
  stored.clear();
  for (const std::u16string& word : split_windows_command_line(line ? std::u16string_view(line) : u""))
    stored.push_back(utf16_to_wtf8(word));
}

const std::vector<std::string>& command_line() { return words(); }

}  // namespace vlk::platform
