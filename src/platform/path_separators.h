#pragma once
// The characters that separate the components of a path: '/' on POSIX; the
// backslash and '/' on Windows.

#include <string_view>

namespace vlk::platform {

#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

inline bool is_path_separator(char c) { return kPathSeparators.find(c) != std::string_view::npos; }

}  // namespace vlk::platform
