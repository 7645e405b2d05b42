#pragma once
// Percent-encoding and -decoding of URL components, one byte at a time.
// Every set encodes C0 controls and all non-ASCII bytes, so encoding a UTF-8
// text byte by byte equals encoding it code point by code point. Never fails.

#include <string>
#include <string_view>

namespace vlk::url {

enum class EncodeSet {
  c0_control,     // C0 controls and everything above U+007E
  fragment,       // c0_control, space " < > `
  query,          // c0_control, space " # < >
  special_query,  // query and '
  path,           // query and ? ^ ` { }
  userinfo,       // path and / : ; = @ [ \ ] |
  component,      // userinfo and $ % & + ,
};

/// True when `byte` must be written as %XX in a component that uses `set`.
bool in_encode_set(unsigned char byte, EncodeSet set);

/// Appends `byte` to `output`, as %XX (upper-case hex) when it is in `set`.
void append_percent_encoded(std::string& output, unsigned char byte, EncodeSet set);

/// Appends every byte of `text`, encoded as above.
void append_percent_encoded(std::string& output, std::string_view text, EncodeSet set);

/// The value of a hex digit (0-9, a-f, A-F), or -1 for any other character.
int hex_digit_value(char c);

/// Replaces each %XX (two hex digits) by its byte; other bytes stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace vlk::url
