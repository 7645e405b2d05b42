#pragma once
// A test whose prerequisite is missing here (the built program, a tool such
// as wine64): skipped on a developer's machine, but
// failed under CI=true, where a skip would count as a pass and hide that the
// test never ran. Header-only, for any test program.
//
//   if (binary().empty()) VLK_SKIP_UNLESS_CI("VLK_BINARY is not set");

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vlk::test_support {

/// True when the environment says this is a CI run (CI=true or CI=1).
inline bool running_in_ci() {
  const char* value = std::getenv("CI");
  return value != nullptr && (std::string_view(value) == "true" || std::string_view(value) == "1");
}

}  // namespace vlk::test_support

#define VLK_SKIP_UNLESS_CI(reason)                                               \
  do {                                                                           \
    if (::vlk::test_support::running_in_ci()) {                                  \
      GTEST_FAIL() << (reason) << " (a missing prerequisite fails under CI)";   \
    }                                                                            \
    GTEST_SKIP() << (reason);                                                    \
  } while (false)
