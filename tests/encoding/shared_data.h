#pragma once
// Access to the Encoding Standard's conformance data (encodings.json and the
// index files) in the shared folder named by VLK_SHARED_DIR, or the folder
// "shared" next to the repository. The data is read in place, never copied.
// Without it the tests that need it are skipped, except under CI=true, where
// a missing folder fails them (support/prerequisite.h).
// Also the small helpers for expected decoder output that the tests share.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "encoding/utf8_output.h"
#include "../support/prerequisite.h"

namespace vlk::encoding::testing {

/// The folder holding encodings.json and index-*.txt, or std::nullopt.
inline std::optional<std::filesystem::path> conformance_folder() {
  std::filesystem::path shared;
  if (const char* from_environment = std::getenv("VLK_SHARED_DIR"); from_environment && *from_environment) {
    shared = from_environment;
  } else {
    // VLK_TEST_DATA_DIR is <repo>/tests/data, which need not exist: resolve the dots by name.
    shared = (std::filesystem::path(VLK_TEST_DATA_DIR) / ".." / ".." / ".." / "shared").lexically_normal();
  }
  const auto folder = shared / "conformance" / "encoding";
  if (!std::filesystem::exists(folder / "encodings.json")) return std::nullopt;
  return folder;
}

/// Ends the current test (or its SetUp) when `folder` is empty: a failure on
/// CI, a skip elsewhere.
#define VLK_REQUIRE_CONFORMANCE_DATA(folder) \
  if (!(folder)) VLK_SKIP_UNLESS_CI("conformance data not found: set VLK_SHARED_DIR to the folder holding conformance/encoding/")

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

/// An index file as pointer -> code point; empty when the file is missing.
inline std::map<uint32_t, char32_t> read_index(const std::filesystem::path& path) {
  std::map<uint32_t, char32_t> index;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    index[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] =
        static_cast<char32_t>(std::stoul(line.substr(tab + 1), nullptr, 16));
  }
  return index;
}

/// A code point as UTF-8, for building expected strings.
inline std::string utf8_of(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

/// U+FFFD REPLACEMENT CHARACTER as UTF-8, what every decoder writes for bad input.
inline const std::string kFFFD = "\xEF\xBF\xBD";

}  // namespace vlk::encoding::testing
