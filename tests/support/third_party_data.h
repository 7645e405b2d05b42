#pragma once
// The standards' data kept in the repository (third_party/: Unicode, the
// WHATWG Encoding Standard, the web-platform-tests URL data), where the
// conformance tests read it in place. The data is part of the repository, so
// a missing file is a failure of the test that needs it, never a skip.
// Header-only, for any test program built with VLK_THIRD_PARTY_DIR.

#include <gtest/gtest.h>

#include <filesystem>

namespace vlk::test_support {

/// <repository>/third_party.
inline std::filesystem::path third_party_dir() { return std::filesystem::path(VLK_THIRD_PARTY_DIR); }

}  // namespace vlk::test_support

/// Fails the current test (or its SetUp) when the file `path` is missing.
#define VLK_REQUIRE_DATA_FILE(path)                                                                  \
  do {                                                                                               \
    if (!std::filesystem::exists(path)) {                                                            \
      GTEST_FAIL() << "missing data file " << (path).string() << " (the repository's third_party/)"; \
    }                                                                                                \
  } while (false)
