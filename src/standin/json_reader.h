#pragma once
// The stand-in's own small JSON reader: reads one complete JSON text (RFC 8259)
// into a tree of values, so the stand-in can pick the members of a request body.
// It fails with a vlk::Error naming the byte offset of the first fault; it
// rejects invalid UTF-8, unpaired surrogate escapes, trailing data and nesting
// deeper than 512 levels.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vlk::standin {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // decoded text of a string; the literal of a number
  std::vector<JsonValue> items;                            // elements of an array
  std::vector<JsonMember> members;  // members of an object, in order

  /// The first member named `key` of an object, or nullptr.
  const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

/// Reads `text` as exactly one JSON value surrounded by optional whitespace.
Result<JsonValue> read_json(std::string_view text);

}  // namespace vlk::standin
