#pragma once
// Text with SGR escape sequences, turned into runs of plain text and the
// console text attributes that show the same styles, for a Windows console
// that cannot interpret the sequences itself. Understood: 0 (reset to the
// console's own attributes), 1 (bold: the bright form of the colour), 4
// (underline), 30 to 37 and 90 to 97 (foreground colours), 39 (default
// foreground). Other SGR codes are dropped without effect; other escape
// sequences are passed on as text. A pure function, tested on every platform.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlk::platform {

/// Console attribute bits (the values of the Windows console API).
namespace console_attribute {
inline constexpr uint16_t blue = 0x0001;
inline constexpr uint16_t green = 0x0002;
inline constexpr uint16_t red = 0x0004;
inline constexpr uint16_t intensity = 0x0008;
inline constexpr uint16_t foreground = blue | green | red | intensity;
inline constexpr uint16_t underscore = 0x8000;
}  // namespace console_attribute

struct AttributeRun {
  std::string text;
  uint16_t attributes;
  bool operator==(const AttributeRun&) const = default;
};

/// The runs of `text`, starting from the console's `original` attributes.
/// Runs with empty text are left out.
std::vector<AttributeRun> attribute_runs(std::string_view text, uint16_t original);

}  // namespace vlk::platform
