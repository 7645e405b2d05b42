#pragma once
// The keys of the terminal behind standard input, read in chunks, and the
// blocks that the terminal's bracketed paste puts between ESC [ 200 ~ and
// ESC [ 201 ~. Linux only: the line editor's input.
//
// Promises:
// - A pasted block is always read up to its end marker, whatever it holds:
//   bytes that are not UTF-8 become U+FFFD, a block over `kPasteLimit` bytes
//   keeps its first `kPasteLimit` bytes and the rest is read and dropped, and
//   memory running out drops the rest the same way. None of it is ever left
//   in the terminal's input.
// - A block whose end marker does not come within `kPasteQuiet` of its last
//   byte ends there, as if the marker had come; so does one cut short by the
//   end of input or a failed read.
// - `discard_terminal_input` leaves nothing that was typed or pasted for the
//   program that reads the terminal next: a paste under way is read to its end
//   (or its quiet time), then the terminal's input queue is dropped. It is
//   async-signal-safe, for the signal handlers that give the terminal back.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vlk::platform {

/// The most bytes of one pasted block that are kept.
inline constexpr size_t kPasteLimit = size_t{1} << 20;
/// How long a pasted block may pause before it is taken as ended.
inline constexpr std::chrono::milliseconds kPasteQuiet{3000};

/// The bytes of one pasted block, taken in pieces as they arrive, up to and
/// with its end marker (which may be split between two pieces).
class PastedBlock {
 public:
  explicit PastedBlock(size_t limit = kPasteLimit) : limit_(limit) {}

  /// Takes the block's bytes from the front of `bytes`: all of them while the
  /// end marker has not come, otherwise those up to and with the marker.
  /// Returns how many it took. Bytes beyond the limit, or that no memory can
  /// be found for, are dropped (`cut`); a character cut in two by the limit
  /// is dropped whole.
  size_t take(std::string_view bytes) noexcept;

  bool ended() const { return ended_; }
  bool cut() const { return cut_; }
  /// The bytes kept, without the end marker.
  std::string_view bytes() const { return kept_; }

 private:
  void keep(std::string_view part) noexcept;

  size_t limit_;
  std::string kept_;
  size_t matched_ = 0;  // bytes of the end marker seen at the end of what was taken
  bool ended_ = false;
  bool cut_ = false;
};

/// The text that a block puts into the line, in pieces: each line break (CR,
/// LF, CR LF or LF CR) as one "\n", NUL left out (a line cannot hold it), and
/// each malformed UTF-8 sequence as one U+FFFD.
class PastedText {
 public:
  explicit PastedText(std::string_view bytes) : rest_(bytes) {}

  /// Writes up to `capacity` characters of the text to `out`; 0 at its end.
  size_t next(char32_t* out, size_t capacity);

 private:
  std::string_view rest_;
};

/// A byte of the terminal's input, from a chunk read earlier or a new read:
/// 1 with the byte, 0 at the end of input, -1 with errno (EINTR included,
/// for the caller to look at what the signal asked for). A non-blocking
/// input is waited for.
ssize_t next_terminal_byte(unsigned char* byte);

/// Reads the rest of a pasted block whose opening marker has just been taken
/// by `next_terminal_byte`, as the promises above say.
void read_pasted_block(PastedBlock& block);

/// Forgets the chunk read ahead and whether a paste was under way: for a new
/// editor.
void reset_terminal_input();

/// Reads a paste under way to its end, then drops the terminal's input queue.
/// The chunk already read ahead stays for the next read (after a stop, the
/// editor goes on with it). Async-signal-safe.
void discard_terminal_input();

}  // namespace vlk::platform
