#pragma once
// Access to the Encoding Standard's data (encodings.json and the index files)
// kept in the repository's third_party/whatwg/encoding, read in place. A
// missing file fails the tests that need it (support/third_party_data.h).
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
#include "../support/third_party_data.h"

namespace vlk::encoding::testing {

/// The folder holding encodings.json and index-*.txt, or std::nullopt when
/// encodings.json is missing.
inline std::optional<std::filesystem::path> conformance_folder() {
  const auto folder = vlk::test_support::third_party_dir() / "whatwg" / "encoding";
  if (!std::filesystem::exists(folder / "encodings.json")) return std::nullopt;
  return folder;
}

/// Fails the current test (or its SetUp) when `folder` is empty.
#define VLK_REQUIRE_CONFORMANCE_DATA(folder) \
  VLK_REQUIRE_DATA_FILE(vlk::test_support::third_party_dir() / "whatwg" / "encoding" / "encodings.json")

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
