#pragma once
// Small text helpers shared by the commands.

#include <initializer_list>
#include <string>
#include <string_view>

namespace vlk::text {

/// `text` without Unicode white space (the White_Space property) at either
/// end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

/// True when `text` equals `word` with ASCII letters compared regardless of case.
bool equals_ascii_case_insensitive(std::string_view text, std::string_view word);

/// True when `text` is an HTTP token (RFC 9110): one or more letters, digits
/// or any of !#$%&'*+-.^_`|~ (method names, header names, media types).
bool is_http_token(std::string_view text);

/// The parts one after another, in one string. (Joining by appending also
/// keeps g++ 12 quiet: it warns wrongly, -Wrestrict, about a literal placed
/// in front of a std::string with +.)
std::string concatenated(std::initializer_list<std::string_view> parts);

}  // namespace vlk::text
