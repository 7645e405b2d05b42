#pragma once
// Reads one whole JSON text (RFC 8259) into a vlk::json::Value tree.
//
// Built on the strict Reader, so it accepts and rejects exactly what the
// Reader does (grammar, escapes, UTF-8, numbers) and fails with the Reader's
// "<message> at line L column C". Arrays and objects are read with an explicit
// stack, not recursion; the nesting is still limited (ParseOptions::max_depth)
// because a Value tree is destroyed, compared and written recursively, so an
// unbounded depth would move the stack overflow from reading to those.
//
// Mapping to Value: whole numbers that fit a signed 64-bit integer become
// integers; other numbers (fractions, exponents, -0, whole numbers beyond the
// 64-bit signed range) become floating point. Objects keep their members
// sorted by key (see Value::set); when a key occurs twice, the later member
// replaces the earlier one.

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace vlk::json {

struct ParseOptions {
  /// Deepest nesting of arrays and objects accepted: 1 allows `[1]` but not
  /// `[[1]]`. Deeper input fails with "nesting deeper than N levels".
  size_t max_depth = 512;
  /// Decode each lone surrogate escape (\uD800 not followed by a trailing
  /// surrogate escape, or \uDC00 on its own) as U+FFFD instead of failing.
  /// For test data that holds such escapes on purpose; off for anything read
  /// from the network.
  bool replace_lone_surrogates = false;
};

/// Reads `text` as exactly one JSON value surrounded by optional whitespace.
Result<Value> parse(std::string_view text, ParseOptions options = {});

}  // namespace vlk::json
