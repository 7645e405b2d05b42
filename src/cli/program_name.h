#pragma once
// The program name shown in usage lines: the last path component of the
// first word of the command line, exactly as invoked (so "vlk.exe" stays
// "vlk.exe"). Nothing here can fail: "vlk" stands in whenever no usable name
// can be found.

#include <string>
#include <string_view>
#include <vector>

namespace vlk::cli {

/// The last component of a path (separated by '/', and on Windows also by
/// backslashes), ignoring trailing separators and "." components; empty for
/// "", "/", "." and a path ending in "..".
std::string_view last_path_component(std::string_view path);

/// The name for usage lines. `words` is the whole command line; when it is
/// empty, `executable_path` (the running file's full path) takes the first
/// word's place. A name that is not valid UTF-8, or an empty one, gives "vlk".
std::string program_name(const std::vector<std::string>& words, std::string_view executable_path);

}  // namespace vlk::cli
