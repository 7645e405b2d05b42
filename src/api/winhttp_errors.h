#pragma once
// Readable texts for the failures WinHTTP reports. The system has message
// texts for its own codes only on real Windows (Wine has none), so the
// program words them itself, in the style of the other causes: a short text
// and " (os error N)" with the code. Pure, so it builds and is tested on
// every platform.

#include <cstdint>
#include <optional>
#include <string>

namespace vlk::api {

/// The text for a WinHTTP error code (12001 to 12190) or one of the socket
/// errors WinHTTP passes on (10050 to 10065), without the code; absent for
/// other codes.
std::optional<std::string> winhttp_error_text(uint32_t code);

/// "<text> (os error N)" for such a code; codes without a text of ours read "unexpected failure of the HTTP stack (os error N)".
std::string describe_winhttp_error(uint32_t code);

/// What a secure failure's flags (the WINHTTP_CALLBACK_STATUS_FLAG_* bits
/// WinHTTP passes with a secure failure) say about the server's certificate,
/// the gravest first and joined by "; "; absent when no known bit is set.
std::optional<std::string> describe_certificate_problems(uint32_t flags);

}  // namespace vlk::api
