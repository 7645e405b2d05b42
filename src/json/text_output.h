#pragma once
// How JSON strings and numbers are turned into text, shared by the compact
// request writer, the indented document writer and the reader's error messages.
// None of these can fail.

#include <string>
#include <string_view>

namespace vlk::json {

/// Appends `text` as a JSON string: a double quote, the escaped text, a double
/// quote. The quote and the backslash are escaped with a backslash; backspace,
/// tab, line feed, form feed and carriage return get their two-character
/// escapes; the other bytes below 0x20 become \u00XX with lower-case hex.
/// Everything else (the slash, 0x7F, all bytes from 0x80) is copied unchanged.
void append_quoted(std::string& out, std::string_view text);

/// The shortest decimal text that reads back as `value`: plain notation with a
/// ".0" for whole numbers up to 16 digits ("100.0", "0.001"), exponent notation
/// beyond that ("1e20", "1.8446744073709552e19", "1e-7"). Zero is "0.0" or
/// "-0.0". Not-a-number and infinities are written as "null".
std::string format_float(double value);

/// `text` (UTF-8) in double quotes for messages: quote, backslash, NUL, tab,
/// carriage return and line feed are escaped with a backslash; other control
/// and invisible characters become \u{hex}; everything else is copied.
std::string quote_for_message(std::string_view text);

}  // namespace vlk::json
