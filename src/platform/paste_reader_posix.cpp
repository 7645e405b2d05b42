// The line editor's input: the terminal read in chunks, pasted blocks read to
// their end marker, and what is left in the terminal dropped when the
// terminal is given back. See paste_reader.h.
//
// Every chunk read from the terminal is followed by a small scanner that
// knows whether the input read so far leaves a pasted block open (its
// opening marker read, its end marker not yet). The signal handlers look at
// that state to know whether a paste must be read to its end before the
// terminal goes back, so it lives in `sig_atomic_t` variables.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "base/utf8.h"
#include "platform/paste_reader.h"

namespace vlk::platform {

namespace {

constexpr std::string_view kStartMarker = "\x1b[200~";
constexpr std::string_view kEndMarker = "\x1b[201~";
constexpr size_t kNotFound = std::string_view::npos;

// Looks for `marker` (ESC and five bytes that are not ESC) in `data`, going
// on from `matched` bytes of it seen at the end of the data before. Returns
// the length of `data` up to and with the marker, or kNotFound; `matched`
// then holds the bytes of the marker seen at the end of `data`.
// Async-signal-safe.
size_t find_marker(std::string_view marker, size_t& matched, std::string_view data) noexcept {
  for (size_t at = 0; at < data.size(); ++at) {
    if (matched == 0) {
      const void* escape = std::memchr(data.data() + at, '\x1b', data.size() - at);
      if (escape == nullptr) return kNotFound;
      at = static_cast<size_t>(static_cast<const char*>(escape) - data.data());
    }
    if (data[at] == marker[matched]) {
      if (++matched == marker.size()) {
        matched = 0;
        return at + 1;
      }
    } else {
      matched = data[at] == '\x1b' ? 1 : 0;
    }
  }
  return kNotFound;
}

// Whether the input read from the terminal so far leaves a paste open, and
// how much of the marker looked for next has been seen.
volatile sig_atomic_t g_paste_open = 0;
volatile sig_atomic_t g_marker_matched = 0;

// Follows the markers through `data`, from the state `open` and `matched`.
void follow_markers(std::string_view data, bool& open, size_t& matched) noexcept {
  while (!data.empty()) {
    size_t end = find_marker(open ? kEndMarker : kStartMarker, matched, data);
    if (end == kNotFound) return;
    open = !open;
    data.remove_prefix(end);
  }
}

void track(std::string_view data) noexcept {
  bool open = g_paste_open != 0;
  size_t matched = static_cast<size_t>(g_marker_matched);
  follow_markers(data, open, matched);
  g_paste_open = open ? 1 : 0;
  g_marker_matched = static_cast<sig_atomic_t>(matched);
}

// The chunk read from the terminal and not yet taken.
char g_chunk[65536];
size_t g_chunk_begin = 0;
size_t g_chunk_end = 0;

// Reads the next chunk into g_chunk (which has all been taken). A
// non-blocking input is waited for; an interruption comes back as EINTR.
ssize_t read_chunk() {
  while (true) {
    ssize_t got = ::read(0, g_chunk, sizeof g_chunk);
    if (got > 0) {
      track(std::string_view(g_chunk, static_cast<size_t>(got)));
      g_chunk_begin = 0;
      g_chunk_end = static_cast<size_t>(got);
      return got;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    pollfd ready{0, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) return -1;
  }
}

}  // namespace

size_t PastedBlock::take(std::string_view bytes) noexcept {
  if (ended_) return 0;
  // The marker bytes seen at the end of the last piece were not kept: they
  // are content only if the marker does not go on here.
  const size_t pending = matched_;
  const size_t end = find_marker(kEndMarker, matched_, bytes);
  const size_t taken = end == kNotFound ? bytes.size() : end;
  ended_ = end != kNotFound;
  const size_t held_back = ended_ ? kEndMarker.size() : matched_;
  const size_t content = pending + taken - held_back;
  if (content <= pending) {
    keep(kEndMarker.substr(0, content));
  } else {
    keep(kEndMarker.substr(0, pending));
    keep(bytes.substr(0, content - pending));
  }
  return taken;
}

void PastedBlock::keep(std::string_view part) noexcept {
  if (part.empty() || cut_) return;
  try {
    const size_t room = limit_ - kept_.size();
    if (part.size() <= room) {
      kept_.append(part);
      return;
    }
    kept_.append(part.substr(0, room));
    cut_ = true;
    // A character that the limit cuts in two (the first byte dropped is a
    // continuation byte) is dropped whole.
    if ((static_cast<unsigned char>(part[room]) & 0xC0) != 0x80) return;
    for (size_t back = 1; back <= 3 && back <= kept_.size(); ++back) {
      const auto byte = static_cast<unsigned char>(kept_[kept_.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) kept_.erase(kept_.size() - back);
      break;
    }
  } catch (const std::bad_alloc&) {
    cut_ = true;
  }
}

size_t PastedText::next(char32_t* out, size_t capacity) {
  size_t count = 0;
  while (count < capacity && !rest_.empty()) {
    const auto lead = static_cast<unsigned char>(rest_[0]);
    if (lead == '\r' || lead == '\n') {
      out[count++] = U'\n';
      const char other = lead == '\r' ? '\n' : '\r';
      rest_.remove_prefix(rest_.size() > 1 && rest_[1] == other ? 2 : 1);
    } else if (lead == 0) {
      rest_.remove_prefix(1);
    } else if (lead < 0x80) {
      out[count++] = lead;
      rest_.remove_prefix(1);
    } else {
      if (utf8::valid_prefix_length(rest_.substr(0, 4)) != 0) {
        size_t at = 0;
        out[count++] = utf8::next_code_point(rest_, at);
        rest_.remove_prefix(at);
      } else {
        out[count++] = U'\uFFFD';
        rest_.remove_prefix(utf8::malformed_prefix_length(rest_));
      }
    }
  }
  return count;
}

ssize_t next_terminal_byte(unsigned char* byte) {
  if (g_chunk_begin == g_chunk_end) {
    ssize_t got = read_chunk();
    if (got <= 0) return got;
  }
  *byte = static_cast<unsigned char>(g_chunk[g_chunk_begin++]);
  return 1;
}

void read_pasted_block(PastedBlock& block) {
  while (!block.ended()) {
    if (g_chunk_begin == g_chunk_end) {
      pollfd ready{0, POLLIN, 0};
      const int ready_count = ::poll(&ready, 1, static_cast<int>(kPasteQuiet.count()));
      if (ready_count < 0 && errno == EINTR) continue;
      if (ready_count <= 0) break;  // quiet for too long, or the wait failed
      const ssize_t got = read_chunk();
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the end of input or a failed read: the next read reports it
    }
    const size_t taken = block.take(std::string_view(g_chunk + g_chunk_begin, g_chunk_end - g_chunk_begin));
    g_chunk_begin += taken;
  }
  if (!block.ended()) {
    // Taken as ended: a marker that still comes is no longer looked for.
    g_paste_open = 0;
    g_marker_matched = 0;
  }
}

void reset_terminal_input() {
  g_chunk_begin = g_chunk_end = 0;
  g_paste_open = 0;
  g_marker_matched = 0;
}

void discard_terminal_input() {
  const int saved_errno = errno;
  // Static: a signal handler may run on a small stack. Only one caller at a
  // time uses it (the handlers block each other's signals; the others run
  // on the reading thread).
  static char scratch[4096];
  bool open = g_paste_open != 0;
  size_t matched = static_cast<size_t>(g_marker_matched);
  while (true) {
    // What is waiting is read at once; a paste under way is waited for as
    // long as it keeps coming.
    pollfd ready{0, POLLIN, 0};
    const int ready_count = ::poll(&ready, 1, open ? static_cast<int>(kPasteQuiet.count()) : 0);
    if (ready_count < 0 && errno == EINTR) continue;
    if (ready_count <= 0) break;
    const ssize_t got = ::read(0, scratch, sizeof scratch);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    follow_markers(std::string_view(scratch, static_cast<size_t>(got)), open, matched);
  }
  ::tcflush(0, TCIFLUSH);
  g_paste_open = 0;
  g_marker_matched = 0;
  errno = saved_errno;
}

}  // namespace vlk::platform
