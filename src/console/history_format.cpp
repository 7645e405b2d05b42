#include "console/history_format.h"

#include "base/text.h"
#include "base/utf8.h"

namespace vlk::console::history_format {

std::string encode_entry(std::string_view entry) {
  std::string line;
  line.reserve(entry.size() + 1);
  for (char c : entry) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line.push_back(c);
    }
  }
  line.push_back('\n');
  return line;
}

namespace {

std::string decode_entry(std::string_view line) {
  std::string entry;
  entry.reserve(line.size());
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) {
      const char next = line[at + 1];
      if (next == '\\' || next == 'n' || next == 'r') {
        entry.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : '\\');
        ++at;
        continue;
      }
    }
    entry.push_back(line[at]);
  }
  return entry;
}

}  // namespace

std::optional<std::vector<std::string>> decode_file(std::string_view file) {
  std::vector<std::string> entries;
  if (file.empty()) return entries;
  if (!file.starts_with(kFormatLine)) return std::nullopt;
  file.remove_prefix(kFormatLine.size());
  while (true) {
    const size_t end = file.find('\n');
    if (end == std::string_view::npos) break;  // none, or a line cut off
    const std::string_view line = file.substr(0, end);
    file.remove_prefix(end + 1);
    if (line.empty() || !utf8::is_valid(line)) continue;
    entries.push_back(decode_entry(line));
  }
  return entries;
}

std::string encode_file(const std::vector<std::string>& entries) {
  std::string file(kFormatLine);
  const size_t first = entries.size() > kMostEntries ? entries.size() - kMostEntries : 0;
  for (size_t i = first; i < entries.size(); ++i) file += encode_entry(entries[i]);
  return file;
}

bool worth_saving(std::string_view typed, std::string_view entered, std::string_view previous) {
  if (typed.starts_with(' ')) return false;
  const std::string_view trimmed = text::trim_unicode_whitespace(entered);
  if (trimmed.empty()) return false;
  if (text::equals_ascii_case_insensitive(trimmed, "exit") || text::equals_ascii_case_insensitive(trimmed, "quit")) {
    return false;
  }
  return entered != previous;
}

}  // namespace vlk::console::history_format
