#pragma once
// The target of one service request, built from the concatenated URL text:
// the URL to send (without fragment and credentials) and, when the URL named
// a user or a password, the Basic authorization header that carries them.
// Fails with "builder error" (cause: the parser's message) when the text is
// not an absolute URL, and with "builder error for url (<url>)" (cause
// "URL scheme is not allowed") for schemes other than http and https.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace vlk::url {

struct RequestTarget {
  Url url;                                   // parsed, credentials and fragment removed
  std::string text;                          // its serialization, the URL that is sent
  std::optional<std::string> authorization;  // "Basic " + base64(user ":" password)

  bool operator==(const RequestTarget&) const = default;
};

Result<RequestTarget> request_target(std::string_view url_text);

}  // namespace vlk::url
