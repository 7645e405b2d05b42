#pragma once
// The system and processor this program was built for, as one word such as
// "linux-x86_64" or "windows-x86_64" (for version lines and traces).

#include <string_view>

namespace vlk::platform {

#if defined(_WIN32)
#define VLK_TARGET_OS "windows"
#elif defined(__linux__)
#define VLK_TARGET_OS "linux"
#else
#define VLK_TARGET_OS "unknown"
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildTarget = VLK_TARGET_OS "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildTarget = VLK_TARGET_OS "-aarch64";
#else
inline constexpr std::string_view kBuildTarget = VLK_TARGET_OS;
#endif

#undef VLK_TARGET_OS

}  // namespace vlk::platform
