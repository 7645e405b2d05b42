#include "platform/windows_command_line.h"

namespace vlk::platform {

namespace {

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

}  // namespace

std::vector<std::u16string> split_windows_command_line(std::u16string_view line) {
  std::vector<std::u16string> words;
  if (line.empty()) return words;

  // The program name: a path, so quotes only group and nothing is escaped.
  size_t i = 0;
  std::u16string word;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char16_t unit = line[i];
    if (unit == u'"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(unit)) {
      break;
    } else {
      word.push_back(unit);
    }
  }
  words.push_back(std::move(word));

  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;

    word.clear();
    quoted = false;
    while (i < line.size()) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == u'"') {
        word.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          word.push_back(u'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          word.push_back(u'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      word.append(backslashes, u'\\');
      if (i == line.size() || (!quoted && is_blank(line[i]))) break;
      word.push_back(line[i]);
      ++i;
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace vlk::platform
