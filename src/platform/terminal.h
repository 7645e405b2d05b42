#pragma once
// What the program needs to know about its standard streams and the
// terminal behind them. This is the only place that asks the system.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::platform {

enum class Stream { input = 0, output = 1, error = 2 };

/// True when the stream is attached to a terminal.
bool is_terminal(Stream stream);

/// The terminal's width in columns, if the stream is a terminal that reports one.
std::optional<size_t> terminal_width(Stream stream);

/// True when the stream takes SGR escape sequences: a terminal whose TERM
/// is not "dumb". On Windows: an MSYS or Cygwin terminal whose TERM is not
/// "dumb", otherwise a console that is (or could now be switched) in
/// virtual-terminal processing, which then stays switched on.
bool enable_escape_sequences(Stream stream);

/// Readies the stream for the program's own styled text (SGR escape
/// sequences): a Windows console is switched into virtual-terminal processing,
/// which then stays on. True when the stream takes the sequences; false only
/// for a console that cannot be switched (one too old for it). Any other
/// stream (a POSIX terminal, an MSYS terminal, a pipe, a file) gets the bytes
/// as they are: true, and nothing is changed.
bool prepare_for_escape_sequences(Stream stream);

/// Writes all of `data` to the stream, retrying after interruptions. A stream
/// that is not ready (a non-blocking pipe whose reader is slow) is waited for
/// until it takes more. Returns 0, or the system's error code of the failed
/// write (errno; on Windows the last-error code), described by
/// `describe_os_error`. A stream with no handle at all (closed descriptor)
/// swallows the data and reports success. On Windows a console is given the
/// text as UTF-16 (a UTF-8 sequence cut between two writes is completed by
/// the second); a pipe or a file gets the exact bytes.
int write_all(Stream stream, std::string_view data);

/// Writes text that holds SGR escape sequences, for output that decides on
/// colour by itself (the parser's). Where the stream is a Windows console,
/// standard output and standard error are first switched into
/// virtual-terminal processing; when the stream cannot be switched, the
/// sequences are shown through the console's text attributes instead.
/// Elsewhere the same as `write_all`. Returns 0 or the system's error code.
int write_with_escape_sequences(Stream stream, std::string_view data);

#ifdef _WIN32
/// The fallback of `write_with_escape_sequences` for a console that does not
/// interpret escape sequences: each styled run is written with the console
/// text attributes of its style, and the console's own attributes are put
/// back at the end. Returns 0 or the system's error code.
int write_with_console_attributes(Stream stream, std::string_view data);
#endif

/// Reads what standard input has next and appends it to `bytes`: from a
/// Windows console one line as typed (the console's own line editing), as
/// UTF-8, where a line that holds Ctrl+Z ends the input at that point (a read
/// that Ctrl+C aborts is no end: see console_read.h); from a pipe or a file
/// the bytes as they are. An input that is not ready (a non-blocking pipe or
/// terminal) is waited for. Returns how many bytes were
/// appended, 0 at the end of input (and for a process without standard
/// input), or the system's error.
Result<size_t> read_standard_input(std::string& bytes);

/// The value of an environment variable, absent when unset or not valid UTF-8.
/// (On Windows the value is read as UTF-16; one that is not valid UTF-16
/// counts as unset.)
std::optional<std::string> environment_variable(const char* name);

/// The value of an environment variable as the system holds it, without any
/// check: a value that is not valid Unicode still counts as set (on Windows
/// an unpaired surrogate arrives in its three-byte form).
std::optional<std::string> raw_environment_variable(const char* name);

/// The full path of the running executable, or an empty string.
std::string executable_path();

/// Gives each standard stream that the process was started without a
/// harmless stand-in: input reads as its end at once, output is dropped. Call
/// it first thing, before anything opens a handle, so that no handle the
/// program opens later (a socket, a wake-up event) is taken for a standard
/// stream and receives its text.
void occupy_missing_standard_streams();

/// Prepares the process's signal dispositions: a write to a closed pipe must
/// fail with an error the program can report instead of killing it.
void prepare_process_signals();

}  // namespace vlk::platform
