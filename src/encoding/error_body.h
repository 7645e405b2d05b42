#pragma once
// The text of an unsuccessful HTTP reply's body, for the "API Error: " message.
// Never fails: whatever the bytes and the header, the result is valid UTF-8.

#include <string>
#include <string_view>

namespace vlk::encoding {

/// Decodes `body` by the charset parameter of `content_type` (the header's
/// value, empty when absent), looked up among the Encoding Standard's labels;
/// UTF-8 when there is no such parameter or its label is unknown. A byte-order
/// mark (UTF-8, UTF-16LE, UTF-16BE) at the start of the body overrides the
/// charset and is dropped. Malformed byte sequences become U+FFFD.
std::string decode_error_body(std::string_view body, std::string_view content_type);

/// Which encoding decode_error_body uses for these bytes and this header, and
/// why, for a debug trace: "windows-1252 (from the charset parameter)",
/// "UTF-8 (no charset parameter)", "UTF-8 (unknown charset \"x\")",
/// "UTF-16LE (byte-order mark)".
std::string error_body_charset(std::string_view body, std::string_view content_type);

}  // namespace vlk::encoding
