#pragma once
// The charset parameter of a Content-Type value, read by the WHATWG MIME type
// parsing rules. Never fails: a value that is not a valid MIME type, or one
// without a charset parameter, gives std::nullopt.

#include <optional>
#include <string>
#include <string_view>

namespace vlk::encoding {

/// The value of the first "charset" parameter (name matched without regard to
/// ASCII case) of `content_type`, with quoted-string escapes resolved, e.g.
/// "text/plain; Charset=\"ISO-8859-1\"" gives ISO-8859-1. The value is not
/// checked against the encoding labels here.
std::optional<std::string> charset_parameter(std::string_view content_type);

}  // namespace vlk::encoding
