#pragma once
// StyledText: one piece of text with one foreground colour or the dimmed
// style, written with SGR escape sequences when the process-wide colour
// switch is on. A reset sequence inside the text is followed by the piece's
// opening sequence again, so the style carries on after it.

#include <optional>
#include <string>
#include <string_view>

namespace vlk::console {

/// The sequence that ends every styled piece (SGR 0: all attributes off).
inline constexpr std::string_view kResetSequence = "\x1b[0m";

enum class Colour {
  black = 30, red, green, yellow, blue, magenta, cyan, white,
  bright_black = 90, bright_red, bright_green, bright_yellow,
  bright_blue, bright_magenta, bright_cyan, bright_white,
};

class StyledText {
 public:
  StyledText(std::string_view text, Colour colour) : text_(text), code_(static_cast<int>(colour)) {}
  static StyledText dimmed(std::string_view text) { return StyledText(text, kDimCode); }
  static StyledText plain(std::string_view text) { return StyledText(text, 0); }

  /// The bytes of this piece, styled or not as `colour_on` says.
  std::string render(bool colour_on) const;

  /// The bytes of this piece as standard output takes them
  /// (`styled_output_enabled`).
  std::string render() const;

 private:
  static constexpr int kDimCode = 2;
  StyledText(std::string_view text, int code) : text_(text), code_(code) {}
  std::string text_;
  int code_;  // SGR code; 0 means no style
};

/// The process-wide colour switch for the program's own styled text, decided
/// once from the environment and standard output, then kept:
/// CLICOLOR_FORCE set and not "0" -> on; else NO_COLOR set -> off;
/// else CLICOLOR "0" -> off; else on exactly when standard output is a terminal.
bool colour_enabled();

/// Whether the program's styled pieces are written with their escape
/// sequences: the colour switch is on and standard output takes them. Decided
/// at the first styled piece and then kept. When colour is on and standard
/// output is a Windows console, deciding switches the console into
/// virtual-terminal processing (once); a console that cannot be switched gets
/// the text without escape sequences. Pipes, files and other terminals get
/// the sequences exactly when the colour switch is on.
bool styled_output_enabled();

/// The decision rule itself, for given inputs.
bool decide_colour(const std::optional<std::string>& clicolor_force, const std::optional<std::string>& no_color,
                   const std::optional<std::string>& clicolor, bool stdout_is_terminal);

/// Writes a styled piece to standard output (line-buffered, see output.h).
void print(const StyledText& piece);

}  // namespace vlk::console
