#pragma once
// What the program needs to know about its standard streams and the
// terminal behind them. This is the only place that asks the system.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vlk::platform {

enum class Stream { input = 0, output = 1, error = 2 };

/// True when the stream is attached to a terminal.
bool is_terminal(Stream stream);

/// The terminal's width in columns, if the stream is a terminal that reports one.
std::optional<size_t> terminal_width(Stream stream);

/// True when standard output takes SGR escape sequences: a terminal whose TERM
/// is not "dumb". (On a Windows console this is where virtual-terminal
/// processing would be switched on.)
bool enable_escape_sequences(Stream stream);

/// Writes all of `data` to the stream, retrying after interruptions. A stream
/// that is not ready (a non-blocking pipe whose reader is slow) is waited for
/// until it takes more. Returns 0, or the errno of the failed write. A stream
/// with no handle at all (closed descriptor) swallows the data and reports
/// success.
int write_all(Stream stream, std::string_view data);

/// The value of an environment variable, absent when unset or not valid UTF-8.
std::optional<std::string> environment_variable(const char* name);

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
