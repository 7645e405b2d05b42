#pragma once
// The Windows command line is one string; the program splits it into words
// itself, by the rules of the Microsoft C runtime:
// - the program name (first word) ends at the first space or tab outside
//   double quotes; its quotes are dropped and backslashes are plain;
// - the other words are separated by spaces and tabs outside double quotes;
//   2n backslashes before a quote give n backslashes and the quote opens or
//   closes quoting; 2n+1 backslashes before a quote give n backslashes and a
//   literal quote; backslashes before anything else stay as they are;
// - inside quotes, two quotes in a row give one literal quote;
// - "" is an empty word.
// A pure function, compiled and tested on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace vlk::platform {

/// The words of `command_line`; none at all for an entirely empty line.
std::vector<std::u16string> split_windows_command_line(std::u16string_view command_line);

}  // namespace vlk::platform
