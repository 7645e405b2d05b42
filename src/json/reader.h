#pragma once
// A strict, allocation-light reader of one JSON text held in memory (RFC 8259).
//
// The caller drives it token by token (it knows which object or array it
// expects); the reader checks the grammar, decodes strings (escapes, surrogate
// pairs, UTF-8 validity) and numbers, and skips unwanted values of any depth
// without recursion. Every failing call returns false and records one message
// and the byte offset where reading stopped; error() renders that as
// "<message> at line L column C" (1-based line, byte column within the line).
// After a failure the reader must not be used further.
//
// By default a lone surrogate escape (\uD800 without a trailing \uDC00..\uDFFF
// after it, or a trailing one on its own) is an error; a reader constructed
// with LoneSurrogates::kReplace decodes each one as U+FFFD instead, for data
// that holds such escapes on purpose (conformance test files).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vlk::json {

/// What peek() returns when the text is exhausted.
inline constexpr int kEndOfText = -1;

/// A number as it was read: whole numbers that fit 64 bits stay exact.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0;
};

/// The word used for a number in messages: "integer `5`", "floating point `1.5`".
std::string describe_number(const Number& number);

/// What a string's lone surrogate escapes do.
enum class LoneSurrogates { kReject, kReplace };

class Reader {
 public:
  /// Outcome of asking an array or object for its next entry.
  enum class Step { kEntry, kEnd, kFailed };

  explicit Reader(std::string_view text, LoneSurrogates lone_surrogates = LoneSurrogates::kReject)
      : text_(text), replace_lone_surrogates_(lone_surrogates == LoneSurrogates::kReplace) {}

  /// Skips whitespace (space, tab, line feed, carriage return) and returns the
  /// next byte without consuming it, or kEndOfText.
  int peek_after_whitespace();
  /// Consumes the byte that peek_after_whitespace() returned.
  void consume() { ++index_; }

  /// Reads a string whose opening quote was consumed, decoding escapes into
  /// `out` (replaced). Fails on a raw control character, a bad escape, a lone
  /// surrogate, invalid UTF-8 or the end of the text.
  bool read_string(std::string& out);

  /// A reader over text that it may overwrite, for read_string_in_place().
  /// `text` must outlive the reader and keep its size.
  static Reader over_writable_text(std::string& text, LoneSurrogates lone_surrogates = LoneSurrogates::kReject);

  /// Like read_string, but decodes the string into the first bytes of the
  /// text itself, which spares a copy of a large string: on success the
  /// decoded string is the text's first `length` bytes. Only for a reader made
  /// by over_writable_text, and at most once per reader. The text before the
  /// string's end is overwritten; what follows is intact, so reading goes on
  /// as usual, and error() still counts lines and columns in the original.
  bool read_string_in_place(size_t& length);

  /// Reads the number that starts at the next byte (a minus sign or a digit).
  bool read_number(Number& out);

  /// After the first letter of `null`, `true` or `false` was consumed: checks
  /// that the rest of the word (`rest`, e.g. "ull") follows and consumes it.
  bool read_literal(std::string_view rest) { return read_ident(rest); }

  /// Reads one value of any kind and depth and discards it.
  bool skip_value();

  /// Reads the value that starts at the next byte as far as is needed to
  /// describe it and fails with "invalid type: <found>, expected <expected>".
  /// A scalar is consumed; an array or object is described at its opening
  /// bracket. Always returns false.
  bool fail_invalid_type(std::string_view expected);

  /// Inside an array whose opening bracket was consumed: is there another
  /// element? `first` tells whether none was asked for yet and is updated.
  /// On kEntry the element's first byte is next.
  Step next_element(bool& first);
  /// Inside an object whose opening brace was consumed: reads the next key into
  /// `key`. On kEntry the colon is still to be read (expect_colon).
  Step next_key(bool& first, std::string& key);
  bool expect_colon();

  /// After the last element that the caller wants: the closing bracket.
  bool end_array();
  /// After the last member: the closing brace.
  bool end_object();
  /// After the whole value: only whitespace may follow.
  bool finish();

  /// Record a failure at the current offset, or just past the byte last
  /// peeked at. Both return false.
  bool fail_here(std::string message);
  bool fail_after_peek(std::string message);

  /// The recorded failure as "<message> at line L column C".
  Error error() const;

 private:
  int peek_or_zero() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0; }
  bool read_ident(std::string_view rest);
  bool read_number(bool positive, Number& out);
  bool read_number_tail(bool positive, uint64_t significand, Number& out);
  bool read_long_integer(bool positive, uint64_t significand, double& out);
  bool read_fraction(bool positive, uint64_t significand, int exponent_before_point, double& out);
  bool read_exponent(bool positive, uint64_t significand, int starting_exponent, double& out);
  bool float_from_parts(bool positive, uint64_t significand, int exponent, double& out);
  /// Given the first special byte of a string, which is not its closing
  /// quote: true if it is a backslash; otherwise fails as the string must.
  bool at_escape(size_t special);
  /// The rest of a string once an escape was found at `first_escape`, decoded
  /// from `out` on (in place: `out` is the text's first byte); `high_bits` as
  /// found for the raw text before the escape. `length` is the decoded
  /// length, also after a failure.
  template <bool kInPlace>
  bool decode_escaped_string(char* out, size_t first_escape, uint64_t high_bits, size_t& length);
  bool read_escape(char*& out);
  bool read_hex_escape(uint16_t& out);
  bool read_pair_or_replace(uint16_t leading, char*& out);
  bool skip_string();
  bool skip_escape();
  bool skip_number();

  std::string_view text_;
  size_t index_ = 0;
  bool replace_lone_surrogates_ = false;
  std::string failure_;
  size_t failure_offset_ = 0;
  char* writable_ = nullptr;  // the text, when the reader may overwrite it
  // After a string was decoded in place: the text before overwritten_end_ may
  // have been overwritten, and the line and line start that it ends on.
  size_t overwritten_end_ = 0;
  size_t overwritten_line_ = 1;
  size_t overwritten_line_start_ = 0;
};

}  // namespace vlk::json
