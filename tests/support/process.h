#pragma once
// vlk_test_support: runs a built program as a child process for end-to-end
// tests and collects what it wrote.
//
//   RunOptions options;
//   options.program = getenv("VLK_BINARY");
//   options.arguments = {"vlk", "--help"};          // argv[0] is explicit
//   options.environment = {{"TERM", "xterm"}};       // exactly this, nothing inherited
//   options.stdout_channel = Channel::terminal(100); // a pseudo-terminal, 100 columns
//   RunResult result = run_program(options);
//   EXPECT_EQ(result.exit_status, 0);
//
// Standard output and standard error are each a pipe (the default), a
// pseudo-terminal of a given width (raw: no "\n" to "\r\n" translation, so
// the bytes are exactly what the program wrote), or a pipe whose reading end
// is already closed (a reader that has gone). Standard input is fed from
// `stdin_bytes` and then closed, or, when `stdin_bytes` is absent, is no
// open descriptor at all. The child runs in a session of its own.
//
// Triggers send a signal once a given text has appeared on a stream, e.g.
// SIGINT after a screen is drawn. A timeout (default 30 s) kills the child
// with SIGKILL and sets `timed_out`, so a hanging program fails a test
// instead of stalling it.
//
// Failure: a program that cannot be started (missing file, not executable)
// throws std::runtime_error naming the program and the system's error.
// The calling process ignores SIGPIPE from the first run on, so that a child
// that leaves its input unread cannot kill the test.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlk::test_support {

enum class StreamId { standard_output, standard_error };

struct Channel {
  enum class Kind { pipe, terminal, broken_pipe };
  Kind kind = Kind::pipe;
  unsigned short columns = 80;  // width of a terminal channel
  unsigned short rows = 24;

  static Channel pipe() { return {}; }
  static Channel terminal(unsigned short columns = 80) { return Channel{Kind::terminal, columns, 24}; }
  static Channel broken_pipe() { return Channel{Kind::broken_pipe, 0, 0}; }
};

struct SignalTrigger {
  StreamId stream = StreamId::standard_output;
  std::string wait_for;  // sent once this text has appeared on the stream ("" = at once)
  int signal_number = 0;
};

struct RunOptions {
  std::string program;                  // path of the executable
  std::vector<std::string> arguments;   // the whole argv, argv[0] included; may be empty
  std::vector<std::pair<std::string, std::string>> environment;  // the child's entire environment
  std::optional<std::string> stdin_bytes;  // absent: standard input is closed
  Channel stdout_channel;
  Channel stderr_channel;
  std::vector<SignalTrigger> signals;
  std::chrono::milliseconds timeout{30000};
  std::string working_directory;  // empty: the caller's
};

struct RunResult {
  std::string stdout_bytes;  // empty for a broken pipe channel
  std::string stderr_bytes;
  std::optional<int> exit_status;  // set when the child exited
  std::optional<int> signal;       // set when a signal ended it
  bool timed_out = false;
};

RunResult run_program(const RunOptions& options);

/// A minimal environment for the program under test: PATH and HOME of the
/// caller (when set) and LANG=C.UTF-8, plus `extra` (which overrides).
std::vector<std::pair<std::string, std::string>> basic_environment(
    const std::vector<std::pair<std::string, std::string>>& extra = {});

/// The value of an environment variable of the test process, or "" (for
/// VLK_BINARY and the like).
std::string environment_or_empty(const char* name);

}  // namespace vlk::test_support
