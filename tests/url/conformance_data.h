#pragma once
// Loading the URL conformance data: files of the repository's third_party/
// folder (the web's URL test data, Unicode's IDNA test file), JSON read with the product's
// JSON document reader. Lone surrogate escapes in the data become U+FFFD,
// as a web page's string conversion does. Every function throws
// std::runtime_error when a file is missing or malformed, or a member is
// absent.

#include <string>
#include <string_view>

#include "json/value.h"

namespace vlk::url::testing {

/// Reads a whole file; throws when it cannot.
std::string read_file(const std::string& path);

/// Reads a whole file as one JSON document; throws when it cannot.
json::Value load_json(const std::string& path);

/// The member `key` of the object `object`; throws when there is none.
const json::Value& member(const json::Value& object, std::string_view key);

/// Whether `object` has a member `key` that is not null.
bool has_non_null(const json::Value& object, std::string_view key);

/// The repository's folder of standards' data (third_party/).
std::string data_dir();

}  // namespace vlk::url::testing
