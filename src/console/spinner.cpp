#include "console/spinner.h"

#include <array>
#include <system_error>
#include <utility>

#include "console/display_width.h"
#include "console/styled_text.h"
#include "platform/terminal.h"

namespace vlk::console {

namespace {

constexpr size_t kRunningGlyphCount = 8;
constexpr size_t kFallbackWidth = 80;
constexpr std::string_view kTabAsSpaces = "        ";

// The glyph list split into its nine entries, one per code point.
const std::array<std::string_view, kRunningGlyphCount + 1>& glyph_entries() {
  static const auto entries = [] {
    std::array<std::string_view, kRunningGlyphCount + 1> split{};
    size_t entry = 0;
    size_t start = 0;
    for (size_t i = 1; i <= kSpinnerGlyphs.size(); ++i) {
      bool at_boundary = i == kSpinnerGlyphs.size() || (static_cast<unsigned char>(kSpinnerGlyphs[i]) & 0xC0) != 0x80;
      if (at_boundary) {
        split[entry++] = kSpinnerGlyphs.substr(start, i - start);
        start = i;
      }
    }
    return split;
  }();
  return entries;
}

std::optional<int> colour_code(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames = {"black", "red",     "green", "yellow",
                                                            "blue",  "magenta", "cyan",  "white"};
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return 30 + static_cast<int>(i);
  }
  return std::nullopt;
}

Error template_error(std::string_view text, const std::string& problem) {
  return Error("spinner template \"" + std::string(text) + "\": " + problem);
}

void append_styled(std::string& out, std::string_view text, int colour_code, bool colour_on) {
  if (!colour_on || colour_code == 0) {
    out.append(text);
    return;
  }
  out.append("\x1b[").append(std::to_string(colour_code)).append("m");
  out.append(text);
  out.append(kResetSequence);
}

std::string expand_tabs(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (c == '\t') {
      out.append(kTabAsSpaces);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Moves the cursor from the right edge of the last row of a frame that took
// `rows` rows back to the start of its first row, clearing each row on the way.
std::string clear_rows(size_t rows) {
  std::string out;
  if (rows == 0) return out;
  out.append("\r\x1b[2K");
  for (size_t row = 1; row < rows; ++row) out.append("\x1b[1A\x1b[2K");
  return out;
}

}  // namespace

// ---- colour decision -------------------------------------------------------

bool decide_spinner_colour(bool stdout_takes_escape_sequences, const std::optional<std::string>& clicolor,
                           const std::optional<std::string>& clicolor_force) {
  bool clicolor_allows = !clicolor || *clicolor != "0";
  if (stdout_takes_escape_sequences && clicolor_allows) return true;
  return clicolor_force && *clicolor_force != "0";
}

bool spinner_colour_enabled() {
  static const bool enabled =
      decide_spinner_colour(platform::enable_escape_sequences(platform::Stream::output),
                            platform::environment_variable("CLICOLOR"), platform::environment_variable("CLICOLOR_FORCE"));
  return enabled;
}

SpinnerOutput standard_error() {
  SpinnerOutput output;
  output.write = [](std::string_view frame) {
    // A failed write only loses a frame; the command goes on.
    (void)platform::write_all(platform::Stream::error, frame);
  };
  output.width = [] { return platform::terminal_width(platform::Stream::error); };
  output.is_terminal = platform::is_terminal(platform::Stream::error);
  // Frames are redrawn with cursor-movement sequences: a Windows console
  // must interpret them rather than show them.
  if (output.is_terminal) (void)platform::enable_escape_sequences(platform::Stream::error);
  output.colour = spinner_colour_enabled();
  return output;
}

// ---- template --------------------------------------------------------------

Result<SpinnerTemplate> SpinnerTemplate::parse(std::string_view text) {
  SpinnerTemplate parsed;
  std::string literal;
  auto flush_literal = [&] {
    if (!literal.empty()) parsed.parts_.push_back({Kind::literal, std::move(literal), 0});
    literal.clear();
  };

  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal.push_back('}');
        i += 2;
        continue;
      }
      return template_error(text, "unbalanced '}'");
    }
    if (c != '{') {
      literal.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal.push_back('{');
      i += 2;
      continue;
    }
    size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || text[close] != '}') return template_error(text, "unbalanced '{'");

    std::string_view inside = text.substr(i + 1, close - i - 1);
    size_t colon = inside.find(':');
    std::string_view key = inside.substr(0, colon);
    int code = 0;
    if (colon != std::string_view::npos) {
      std::string_view style = inside.substr(colon + 1);
      if (style.empty() || style.front() != '.') {
        return template_error(text, "unsupported style \"" + std::string(style) + "\" (expected .colour)");
      }
      auto found = colour_code(style.substr(1));
      if (!found) return template_error(text, "unknown colour \"" + std::string(style.substr(1)) + "\"");
      code = *found;
    }
    Kind kind;
    if (key == "spinner") {
      kind = Kind::glyph;
    } else if (key == "msg") {
      kind = Kind::message;
    } else {
      return template_error(text, "unknown key \"" + std::string(key) + "\"");
    }
    flush_literal();
    parsed.parts_.push_back({kind, std::string(), code});
    i = close + 1;
  }
  flush_literal();
  return parsed;
}

std::string SpinnerTemplate::render(std::string_view glyph, std::string_view message, bool colour_on) const {
  std::string out;
  for (const Part& part : parts_) {
    switch (part.kind) {
      case Kind::literal:
        out.append(part.text);
        break;
      case Kind::glyph:
        append_styled(out, glyph, part.colour_code, colour_on);
        break;
      case Kind::message:
        append_styled(out, expand_tabs(message), part.colour_code, colour_on);
        break;
    }
  }
  return out;
}

// ---- geometry --------------------------------------------------------------

namespace {

// Calls `visit(columns)` for each character of `line` in order, skipping
// escape sequences (ESC [ parameters final-byte, or ESC and one byte).
template <typename Visit>
void for_each_character_width(std::string_view line, Visit visit) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      ++i;
      if (i < line.size() && line[i] == '[') {
        ++i;
        while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
      }
      ++i;
      continue;
    }
    const CharacterWidth character = first_character_width(line.substr(i));
    visit(character.columns);
    i += character.length;
  }
}

struct LineLayout {
  size_t rows;
  size_t last_row_columns;
};

// Where one line of text ends on a terminal `width` columns wide. A character
// that does not fit in what is left of a row (a wide one in the last column)
// starts the next row, as terminals place it.
LineLayout lay_out(std::string_view line, size_t width) {
  LineLayout layout{1, 0};
  for_each_character_width(line, [&](int columns) {
    if (columns == 0) return;
    if (layout.last_row_columns + columns > width && layout.last_row_columns > 0) {
      ++layout.rows;
      layout.last_row_columns = 0;
    }
    layout.last_row_columns += columns;
  });
  return layout;
}

}  // namespace

size_t display_columns(std::string_view line) {
  size_t columns = 0;
  for_each_character_width(line, [&](int character_columns) { columns += character_columns; });
  return columns;
}

size_t rows_taken(std::string_view frame, size_t width) {
  if (width == 0) width = kFallbackWidth;
  size_t rows = 0;
  size_t start = 0;
  while (true) {
    size_t end = frame.find('\n', start);
    rows += lay_out(frame.substr(start, end == std::string_view::npos ? end : end - start), width).rows;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

// ---- spinner ---------------------------------------------------------------

namespace {

// The running spinner that other lines must keep clear of (at most one waits
// at a time); guarded by its own mutex, always taken before a spinner's.
std::mutex active_spinner_mutex;
Spinner* active_spinner = nullptr;

}  // namespace

void write_lines_beside_spinner(const std::function<void()>& write) {
  std::lock_guard lock(active_spinner_mutex);
  if (active_spinner != nullptr) {
    active_spinner->write_lines_beside(write);
  } else {
    write();
  }
}

void Spinner::write_lines_beside(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  if (status_ != Status::running || !output_.is_terminal) {
    write();
    return;
  }
  output_.write(clear_rows(rows_drawn_));
  rows_drawn_ = 0;
  write();
  draw_locked(/*forced=*/true);
}

Spinner::Spinner(SpinnerTemplate frame_template, std::string message, SpinnerOutput output, SpinnerTiming timing)
    : template_(std::move(frame_template)),
      output_(std::move(output)),
      timing_(std::move(timing)),
      message_(std::move(message)) {}

Result<std::unique_ptr<Spinner>> Spinner::start(std::string_view template_text, std::string message,
                                                SpinnerOutput output, SpinnerTiming timing) {
  auto parsed = SpinnerTemplate::parse(template_text);
  if (!parsed) return std::move(parsed).error();
  // Off a terminal nothing is ever drawn, so there is nothing to tick for.
  bool run_ticker = timing.run_ticker && output.is_terminal;
  std::unique_ptr<Spinner> spinner(
      new Spinner(std::move(parsed).value(), std::move(message), std::move(output), std::move(timing)));
  {
    std::lock_guard lock(spinner->mutex_);
    spinner->draw_locked(/*forced=*/true);
  }
  if (spinner->output_.is_terminal) {
    std::lock_guard lock(active_spinner_mutex);
    active_spinner = spinner.get();
  }
  if (run_ticker) {
    try {
      spinner->ticker_ = std::thread(&Spinner::run_ticker, spinner.get());
    } catch (const std::system_error& failure) {
      return Error("cannot start the spinner's ticker thread: " + std::string(failure.what()));
    }
  }
  return spinner;
}

void Spinner::finish_with_message(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::running) return;
    message_ = std::move(message);
    status_ = Status::finished_shown;
    draw_locked(/*forced=*/true);
  }
  wake_ticker_.notify_all();
}

void Spinner::discard() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::running) return;
    status_ = Status::finished_cleared;
    draw_locked(/*forced=*/true);
  }
  wake_ticker_.notify_all();
}

void Spinner::tick() {
  std::lock_guard lock(mutex_);
  tick_locked();
}

Spinner::~Spinner() {
  {
    std::lock_guard lock(active_spinner_mutex);
    if (active_spinner == this) active_spinner = nullptr;
  }
  discard();
  if (ticker_.joinable()) ticker_.join();
}

void Spinner::run_ticker() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  Clock::time_point next_tick = Clock::now();
  while (status_ == Status::running) {
    tick_locked();
    next_tick += timing_.tick_interval;
    // After a stall (a suspended process), carry on from now instead of
    // catching up with a burst of ticks.
    Clock::time_point now = Clock::now();
    if (next_tick < now) next_tick = now;
    wake_ticker_.wait_until(lock, next_tick, [this] { return status_ != Status::running; });
  }
}

void Spinner::tick_locked() {
  if (status_ != Status::running) return;
  ++tick_count_;
  draw_locked(/*forced=*/false);
}

void Spinner::draw_locked(bool forced) {
  if (!output_.is_terminal) return;
  auto now = timing_.now();
  if (!forced && last_draw_ && now - *last_draw_ < timing_.min_redraw_gap) return;
  last_draw_ = now;

  size_t width = kFallbackWidth;
  if (output_.width) {
    if (auto reported = output_.width(); reported && *reported > 0) width = *reported;
  }

  std::string buffer = clear_rows(rows_drawn_);
  if (status_ == Status::finished_cleared) {
    rows_drawn_ = 0;
    output_.write(buffer);
    return;
  }

  const auto& glyphs = glyph_entries();
  std::string_view glyph =
      status_ == Status::running ? glyphs[tick_count_ % kRunningGlyphCount] : glyphs[kRunningGlyphCount];
  std::string frame = template_.render(glyph, message_, output_.colour);
  buffer.append(frame);

  // Pad the last row to the right edge so that whatever comes next starts on a new row.
  size_t last_line_start = frame.rfind('\n');
  last_line_start = last_line_start == std::string::npos ? 0 : last_line_start + 1;
  const LineLayout last_line = lay_out(std::string_view(frame).substr(last_line_start), width);
  if (last_line.last_row_columns < width) buffer.append(width - last_line.last_row_columns, ' ');

  rows_drawn_ = rows_taken(frame, width);
  output_.write(buffer);
}

}  // namespace vlk::console
