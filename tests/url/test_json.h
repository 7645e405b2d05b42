#pragma once
// A small JSON reader for the URL conformance data, nothing more: values are
// null, bool, number (kept as text), string (UTF-8; a lone surrogate escape
// becomes U+FFFD, as a web page's string conversion does), array, object.
// Throws std::runtime_error on malformed input.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vlk::url::testing {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // the string, or the number as written
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool is_null() const { return kind == Kind::null; }
  bool is_string() const { return kind == Kind::string; }
  bool is_object() const { return kind == Kind::object; }
  bool has(const std::string& key) const { return members.count(key) != 0; }
  const JsonValue& at(const std::string& key) const { return members.at(key); }
};

JsonValue parse_json(std::string_view text);

/// Reads a whole file; throws when it cannot.
std::string read_file(const std::string& path);

/// The shared conformance folder: $VLK_SHARED_DIR, else <repo>/../shared;
/// empty when neither exists.
std::string shared_dir();

}  // namespace vlk::url::testing
