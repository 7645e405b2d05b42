#include "virtual_screen.h"

namespace vlk::testing {

void VirtualScreen::ensure_row(size_t index) {
  while (cells_.size() <= index) cells_.emplace_back(width_, " ");
}

void VirtualScreen::put(std::string glyph) {
  if (wrap_pending_) {
    ++row_;
    column_ = 0;
    wrap_pending_ = false;
  }
  ensure_row(row_);
  cells_[row_][column_] = std::move(glyph);
  if (column_ + 1 == width_) {
    wrap_pending_ = true;
  } else {
    ++column_;
  }
}

size_t VirtualScreen::handle_escape(std::string_view bytes, size_t at) {
  // `at` points at ESC. Returns the index after the sequence.
  if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
    unknown_.emplace_back(bytes.substr(at, 2));
    return at + 2;
  }
  size_t end = at + 2;
  while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
  if (end >= bytes.size()) {
    unknown_.emplace_back(bytes.substr(at));
    return end;
  }
  const std::string_view sequence = bytes.substr(at, end - at + 1);
  const std::string parameters(sequence.substr(2, sequence.size() - 3));
  const char final_byte = sequence.back();
  switch (final_byte) {
    case 'm':
      break;
    case 'A': {
      size_t count = parameters.empty() ? 1 : std::stoul(parameters);
      row_ = count > row_ ? 0 : row_ - count;
      wrap_pending_ = false;
      break;
    }
    case 'K':
      if (parameters == "2") {
        ensure_row(row_);
        cells_[row_].assign(width_, " ");
      } else {
        unknown_.emplace_back(sequence);
      }
      break;
    default:
      unknown_.emplace_back(sequence);
  }
  return end + 1;
}

void VirtualScreen::feed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1B) {
      i = handle_escape(bytes, i);
    } else if (byte == '\r') {
      column_ = 0;
      wrap_pending_ = false;
      ++i;
    } else if (byte == '\n') {
      ++row_;
      wrap_pending_ = false;
      ensure_row(row_);
      ++i;
    } else {
      size_t length = 1;
      if (byte >= 0xF0) {
        length = 4;
      } else if (byte >= 0xE0) {
        length = 3;
      } else if (byte >= 0xC0) {
        length = 2;
      }
      put(std::string(bytes.substr(i, length)));
      i += length;
    }
  }
}

std::string VirtualScreen::row(size_t index) const {
  if (index >= cells_.size()) return std::string(width_, ' ');
  std::string text;
  for (const auto& cell : cells_[index]) text += cell;
  return text;
}

std::string VirtualScreen::trimmed_row(size_t index) const {
  std::string text = row(index);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace vlk::testing
