#include "platform/console_attributes.h"

namespace vlk::platform {

namespace {

namespace attr = console_attribute;

// SGR colour order (black, red, green, yellow, blue, magenta, cyan, white)
// in console bits.
constexpr uint16_t kColours[8] = {0, attr::red, attr::green, attr::red | attr::green,
                                  attr::blue, attr::red | attr::blue, attr::green | attr::blue,
                                  attr::red | attr::green | attr::blue};

// The style the SGR codes have built up so far.
struct Style {
  bool bold = false;
  bool underline = false;
  int colour = -1;  // 0-7, 8-15 for the bright forms, -1 for the console's own
};

uint16_t attributes_of(const Style& style, uint16_t original) {
  uint16_t attributes = original;
  if (style.colour >= 0) {
    attributes = static_cast<uint16_t>((attributes & ~attr::foreground) | kColours[style.colour % 8]);
    if (style.colour >= 8) attributes |= attr::intensity;
  }
  if (style.bold) attributes |= attr::intensity;
  if (style.underline) attributes |= attr::underscore;
  return attributes;
}

void apply_code(Style& style, int code) {
  if (code == 0) style = Style{};
  else if (code == 1) style.bold = true;
  else if (code == 4) style.underline = true;
  else if (code == 22) style.bold = false;
  else if (code == 24) style.underline = false;
  else if (code >= 30 && code <= 37) style.colour = code - 30;
  else if (code == 39) style.colour = -1;
  else if (code >= 90 && code <= 97) style.colour = code - 90 + 8;
}

// The length of the SGR sequence at the start of `text` (ESC "[" digits and
// semicolons "m"), or 0 when none starts there.
size_t sgr_length(std::string_view text) {
  if (text.size() < 3 || text[0] != '\x1b' || text[1] != '[') return 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'm') return i + 1;
    if (!(c >= '0' && c <= '9') && c != ';') return 0;
  }
  return 0;
}

void apply_sequence(Style& style, std::string_view parameters) {
  if (parameters.empty()) {
    apply_code(style, 0);
    return;
  }
  size_t start = 0;
  while (start <= parameters.size()) {
    size_t end = parameters.find(';', start);
    if (end == std::string_view::npos) end = parameters.size();
    int code = 0;
    for (size_t i = start; i < end && code < 1000; ++i) code = code * 10 + (parameters[i] - '0');
    apply_code(style, code);
    start = end + 1;
  }
}

}  // namespace

std::vector<AttributeRun> attribute_runs(std::string_view text, uint16_t original) {
  std::vector<AttributeRun> runs;
  Style style;
  std::string pending;
  auto close_run = [&] {
    if (pending.empty()) return;
    const uint16_t attributes = attributes_of(style, original);
    if (!runs.empty() && runs.back().attributes == attributes) runs.back().text.append(pending);
    else runs.push_back({std::move(pending), attributes});
    pending.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = text[i] == '\x1b' ? sgr_length(text.substr(i)) : 0;
    if (length == 0) {
      pending.push_back(text[i]);
      ++i;
      continue;
    }
    close_run();
    apply_sequence(style, text.substr(i + 2, length - 3));
    i += length;
  }
  close_run();
  return runs;
}

}  // namespace vlk::platform
