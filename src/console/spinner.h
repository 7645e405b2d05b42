#pragma once
// The wait spinner: a one-line animated indicator drawn in place on standard
// error while a command waits for the service.
//
// A frame is the template filled in: "{spinner}" becomes the current glyph
// (coloured when the spinner's colour decision says so), "{msg}" the message
// with each tab shown as eight spaces. A ticker thread of the spinner's own
// adds one to the tick count and redraws at once and then every 80 ms; the
// glyph is entry (tick count mod 8) of the running glyphs. Redraws come at
// most 20 times per second; the first frame, the finishing frame and the
// clearing on discard are never held back. Each frame is built in one buffer
// and written with one write: cursor back to the first row of the previous
// frame, those rows cleared, the frame, its last row padded with spaces to the
// terminal's width (columns as display_width.h counts them).
//
// Failure: only `start` fails, when the template is malformed (unknown key,
// unbalanced brace, unknown colour). Nothing is written at all when the
// output is not a terminal; write errors on the output are ignored, since a
// spinner that cannot be seen must not stop the command.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace vlk::console {

/// The eight running glyphs followed by the final glyph (a space), one entry
/// per character.
inline constexpr std::string_view kSpinnerGlyphs = "⠁⠂⠄⡀⢀⠠⠐⠈ ";

/// Where the spinner draws, and what it knows about that place.
struct SpinnerOutput {
  std::function<void(std::string_view)> write;      // writes one whole frame
  std::function<std::optional<size_t>()> width;     // the terminal's columns, if known
  bool is_terminal = false;                         // false: nothing is ever written
  bool colour = false;                              // glyph wrapped in its SGR colour
};

/// Standard error, with the spinner's process-wide colour decision.
SpinnerOutput standard_error();

/// The spinner's colour rule: colour when standard output takes escape
/// sequences and CLICOLOR is not "0" (unset counts as "1"), or else when
/// CLICOLOR_FORCE is set to anything but "0" (the empty value included).
/// NO_COLOR plays no part.
bool decide_spinner_colour(bool stdout_takes_escape_sequences, const std::optional<std::string>& clicolor,
                           const std::optional<std::string>& clicolor_force);

/// The rule above applied once per process to the real environment and
/// standard output, then kept.
bool spinner_colour_enabled();

/// A parsed frame template: literal text and the placeholders "{spinner}"
/// and "{msg}", each optionally styled with a colour, as "{spinner:.yellow}".
/// The colours are the eight standard ones (black, red, green, yellow, blue,
/// magenta, cyan, white). "{{" and "}}" stand for literal braces.
class SpinnerTemplate {
 public:
  static Result<SpinnerTemplate> parse(std::string_view text);

  /// The frame's bytes for a glyph and a message.
  std::string render(std::string_view glyph, std::string_view message, bool colour_on) const;

 private:
  enum class Kind { literal, glyph, message };
  struct Part {
    Kind kind;
    std::string text;  // literal text, or empty
    int colour_code;   // SGR code, 0 for none
  };
  std::vector<Part> parts_;
};

/// The number of terminal columns that one line of text takes, counted by
/// display_width.h (a wide character two, a combining mark none), escape
/// sequences excluded.
size_t display_columns(std::string_view line);

/// How many terminal rows a frame takes on a terminal `width` columns wide. A
/// wide character that would start in the last column of a row goes to the
/// next row, as terminals place it.
size_t rows_taken(std::string_view frame, size_t width);

/// Tick and redraw timing; the defaults are the spinner's. Tests may slow the
/// ticker down, switch it off and step with `tick()`, or supply the clock the
/// redraw limit reads.
struct SpinnerTiming {
  std::chrono::milliseconds tick_interval{80};
  std::chrono::milliseconds min_redraw_gap{50};  // at most 20 redraws per second
  bool run_ticker = true;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

/// Writes whole lines (through `write`) to the terminal a running spinner
/// draws on without tearing its frame: the frame's rows are cleared, the
/// lines written, and the frame drawn again below them. Without a running
/// spinner on a terminal, just calls `write`. For the debug trace.
void write_lines_beside_spinner(const std::function<void()>& write);

class Spinner {
 public:
  /// Parses the template, draws the first frame (first glyph) and starts the
  /// ticker. Fails only on a malformed template, before anything is drawn.
  static Result<std::unique_ptr<Spinner>> start(std::string_view template_text, std::string message,
                                                SpinnerOutput output = standard_error(), SpinnerTiming timing = {});

  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  /// Stops the animation and draws a last frame at once with the final glyph
  /// and `message`; that row stays on the screen. No effect once finished.
  void finish_with_message(std::string message);

  /// Stops the animation and clears the rows of the previous frame, leaving
  /// the cursor at the start of the spinner's first row. No effect once finished.
  void discard();

  /// One step of the animation, as the ticker does it: adds one to the tick
  /// count and redraws, unless the redraw limit holds the frame back. No
  /// effect once finished.
  void tick();

  /// What write_lines_beside_spinner does with this spinner.
  void write_lines_beside(const std::function<void()>& write);

  /// Discards a running spinner, stops the ticker and waits for its thread.
  ~Spinner();

 private:
  enum class Status { running, finished_shown, finished_cleared };

  Spinner(SpinnerTemplate frame_template, std::string message, SpinnerOutput output, SpinnerTiming timing);
  void run_ticker();
  void tick_locked();
  // Draws the current state; `forced` draws bypass the redraw limit.
  void draw_locked(bool forced);

  const SpinnerTemplate template_;
  const SpinnerOutput output_;
  const SpinnerTiming timing_;

  std::mutex mutex_;  // guards everything below and every write to the output
  std::condition_variable wake_ticker_;
  std::string message_;
  size_t tick_count_ = 0;
  Status status_ = Status::running;
  size_t rows_drawn_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;

  std::thread ticker_;
};

}  // namespace vlk::console
