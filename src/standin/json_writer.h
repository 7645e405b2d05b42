#pragma once
// Writes JSON strings for the stand-in's replies: the text in double quotes,
// with '"', '\\' and every control character below U+0020 escaped (short
// escapes where JSON has them, \u00XX otherwise). Other bytes are copied as
// they are, so valid UTF-8 in gives valid UTF-8 out. It cannot fail.

#include <string>
#include <string_view>

namespace vlk::standin {

/// Appends `text` to `out` as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view text);

/// `text` as a quoted, escaped JSON string.
std::string json_string(std::string_view text);

}  // namespace vlk::standin
