#pragma once
// Base64 of RFC 4648: the standard alphabet, with '=' padding. Never fails.

#include <string>
#include <string_view>

namespace vlk::url {

std::string base64_encode(std::string_view bytes);

}  // namespace vlk::url
