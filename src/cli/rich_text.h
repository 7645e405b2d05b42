#pragma once
// RichText: the parser's output as a list of pieces, each with one style.
// Rendering with colour wraps every styled piece in SGR sequences (opening
// codes, the text, ESC[0m); rendering without colour gives the bare text.
// Nothing here can fail.

#include <string>
#include <string_view>
#include <vector>

namespace vlk::cli {

enum class Style {
  plain,
  literal,  // bold: program, subcommand and option names
  heading,  // bold and underlined: "Usage:", "Commands:", "Arguments:", "Options:"
  error,    // bold red: "error:"
  invalid,  // yellow: what the user typed
  valid,    // green: tips, suggestions, missing arguments
};

struct Piece {
  std::string text;
  Style style;
  bool operator==(const Piece&) const = default;
};

class RichText {
 public:
  RichText() = default;
  explicit RichText(std::string_view text, Style style = Style::plain) { add(text, style); }

  /// Appends one piece; adjacent plain pieces are merged.
  RichText& add(std::string_view text, Style style = Style::plain);
  RichText& add(const RichText& other);

  const std::vector<Piece>& pieces() const { return pieces_; }

  /// The text without any escape sequence.
  std::string plain() const;

  /// The bytes to write: styled when `colour` is true, bare otherwise.
  std::string render(bool colour) const;

 private:
  std::vector<Piece> pieces_;
};

/// The SGR sequence that opens a style ("" for plain).
std::string_view opening_sequence(Style style);

/// The SGR sequence that ends every styled piece.
inline constexpr std::string_view kResetSequence = "\x1b[0m";

}  // namespace vlk::cli
