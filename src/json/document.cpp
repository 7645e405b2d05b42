/*
 * Builds a Value tree from one JSON text by driving the Reader's token calls from a loop with an
 * explicit stack of open arrays and objects instead of recursion. Each turn reads the start of one
 * value: a scalar is read whole, while `[` or `{` pushes an OpenContainer. Finished values are
 * then attached to the innermost container, and each container that ends is popped and becomes the
 * finished value for its parent. When the stack is empty, the Reader checks that only whitespace
 * follows.
 */
#include "json/document.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"

namespace vlk::json {

namespace {

// Unsigned values above the int64 maximum become doubles; for example, 9223372036854775808 (2^63)
// is stored as floating point.
Value value_of(const Number& number) {
  switch (number.kind) {
    case Number::Kind::kUnsigned:
      if (number.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value(static_cast<int64_t>(number.unsigned_value));
      }
      return Value(static_cast<double>(number.unsigned_value));
    case Number::Kind::kSigned: return Value(number.signed_value);
    case Number::Kind::kFloat: return Value(number.float_value);
  }
  return Value();
}

// An array or object still being read, with the key of the member whose
// value comes next.
struct OpenContainer {
  Value container;
  std::string key;
  // Stays true until the first entry is read; the Reader uses it to decide whether a comma must
  // come before the next entry.
  bool first = true;
};

class DocumentReader {
 public:
  DocumentReader(std::string_view text, const ParseOptions& options)
      : reader_(text, options.replace_lone_surrogates ? LoneSurrogates::kReplace : LoneSurrogates::kReject),
        max_depth_(options.max_depth) {}

  Result<Value> read() {
    while (true) {
      // A value starts here: a scalar is read whole, a container is opened.
      Value finished;
      int next = reader_.peek_after_whitespace();
      switch (next) {
        case kEndOfText: return fail_after_peek("EOF while parsing a value");
        case '[':
        case '{':
          // The size counts containers already open, so with max_depth 1 the outer `[` of `[[1]]`
          // sees 0 and passes, but the inner one sees 1 and fails.
          if (open_.size() >= max_depth_) {
            return fail_after_peek("nesting deeper than " + std::to_string(max_depth_) + " levels");
          }
          reader_.consume();
          open_.push_back(OpenContainer{next == '[' ? Value::array() : Value::object(), {}, true});
          break;
        default:
          if (!read_scalar(next, finished)) return reader_.error();
      }

      // Attach what was finished to its container, and close every container
      // that ends here, until one has another entry to read.
      bool container_opened = next == '[' || next == '{';
      while (true) {
        // Skipped on the turn that opened a container, since nothing is finished yet; that lets an
        // empty `[]` close at once and become the finished value.
        if (!container_opened) {
          if (open_.empty()) {
            if (!reader_.finish()) return reader_.error();
            return finished;
          }
          OpenContainer& top = open_.back();
          if (top.container.kind() == Value::Kind::kArray) {
            top.container.push_back(std::move(finished));
          } else {
            // The key is moved out; next_key writes the next member's key into it.
            top.container.set(std::move(top.key), std::move(finished));
          }
        }
        container_opened = false;
        Reader::Step step = next_entry(open_.back());
        if (step == Reader::Step::kFailed) return reader_.error();
        if (step == Reader::Step::kEntry) break;
        // The closed container is attached to its parent on the next pass of this loop, or
        // returned if the stack is now empty.
        finished = std::move(open_.back().container);
        open_.pop_back();
      }
    }
  }

 private:
  // Turns the Reader's false result into the Error that read returns.
  Error fail_after_peek(std::string message) {
    reader_.fail_after_peek(std::move(message));
    return reader_.error();
  }

  bool read_scalar(int first_byte, Value& out) {
    switch (first_byte) {
      case '"': {
        reader_.consume();
        std::string text;
        if (!reader_.read_string(text)) return false;
        out = Value(std::move(text));
        return true;
      }
      case 'n':
        reader_.consume();
        // The value is set before the literal is checked; on failure the caller returns the error
        // and drops it.
        out = Value();
        return reader_.read_literal("ull");
      case 't':
        reader_.consume();
        out = Value(true);
        return reader_.read_literal("rue");
      case 'f':
        reader_.consume();
        out = Value(false);
        return reader_.read_literal("alse");
      default: {
        if (first_byte != '-' && (first_byte < '0' || first_byte > '9')) {
          return reader_.fail_after_peek("expected value");
        }
        Number number;
        if (!reader_.read_number(number)) return false;
        out = value_of(number);
        return true;
      }
    }
  }

  // Moves to the next entry of `open` (on kEntry its value is next) or past
  // its closing bracket (kEnd).
  Reader::Step next_entry(OpenContainer& open) {
    if (open.container.kind() == Value::Kind::kArray) {
      Reader::Step step = reader_.next_element(open.first);
      // On kEnd, end_array consumes the `]`, and end_object does the same for `}` below.
      if (step == Reader::Step::kEnd && !reader_.end_array()) return Reader::Step::kFailed;
      return step;
    }
    Reader::Step step = reader_.next_key(open.first, open.key);
    // The colon is consumed here, so the member's value is the next thing read.
    if (step == Reader::Step::kEntry && !reader_.expect_colon()) return Reader::Step::kFailed;
    if (step == Reader::Step::kEnd && !reader_.end_object()) return Reader::Step::kFailed;
    return step;
  }

  Reader reader_;
  size_t max_depth_;
  std::vector<OpenContainer> open_;
};

}  // namespace

// A fresh DocumentReader is built for each call, so no state is shared between parses.
Result<Value> parse(std::string_view text, ParseOptions options) { return DocumentReader(text, options).read(); }

}  // namespace vlk::json
