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
// the bytes are exactly what the program wrote), a pipe whose reading end is
// already closed (a reader that has gone), a non-blocking pipe with a slow
// reader, or no open descriptor at all. Standard input is fed from
// `stdin_bytes` and then closed, or, when `stdin_bytes` is absent, is no
// open descriptor at all. The child runs in a session of its own, and every
// signal the harness sends goes to that session's whole process group: a
// shell's own children go with it.
//
// Triggers send a signal once a given text has appeared on a stream (e.g.
// SIGINT after a screen is drawn), or once the child has a handler for that
// signal. Probes call back with the child's pid once a text has appeared, to
// look at the running child. `close_stdout_after` closes the reading end of
// standard output once a text has appeared (a reader that goes away in the
// middle of a run) and holds standard input back until then. A timeout
// (default 30 s) kills the process group with SIGKILL and sets `timed_out`,
// so a hanging program fails a test instead of stalling it. Once the child
// has ended, whatever is left of its process group is killed, so that a
// leftover descendant holding a pipe cannot stall the run.
//
// Failure: a program that cannot be started (missing file, not executable)
// throws std::runtime_error naming the program and the system's error.
// The calling process ignores SIGPIPE from the first run on, so that a child
// that leaves its input unread cannot kill the test.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlk::test_support {

enum class StreamId { standard_output, standard_error };

struct Channel {
  enum class Kind { pipe, terminal, broken_pipe, closed, slow_nonblocking_pipe };
  Kind kind = Kind::pipe;
  unsigned short columns = 80;  // width of a terminal channel
  unsigned short rows = 24;

  static Channel pipe() { return {}; }
  static Channel terminal(unsigned short columns = 80) { return Channel{Kind::terminal, columns, 24}; }
  static Channel broken_pipe() { return Channel{Kind::broken_pipe, 0, 0}; }
  /// No descriptor at all: the child starts with this standard stream closed.
  static Channel closed() { return Channel{Kind::closed, 0, 0}; }
  /// A pipe whose writing end is non-blocking, read 4 KiB at a time with a
  /// pause of a millisecond after each read, so that the writer keeps
  /// finding it full.
  static Channel slow_nonblocking_pipe() { return Channel{Kind::slow_nonblocking_pipe, 0, 0}; }
};

struct SignalTrigger {
  StreamId stream = StreamId::standard_output;
  std::string wait_for;  // sent once this text has appeared on the stream ("" = at once)
  int signal_number = 0;
  bool once_caught = false;  // true: sent once the child has a handler for the signal (and the text is there)
};

struct Probe {
  StreamId stream = StreamId::standard_output;
  std::string wait_for;  // called once this text has appeared on the stream
  std::function<void(int pid)> call;
};

struct RunOptions {
  std::string program;                  // path of the executable
  std::vector<std::string> arguments;   // the whole argv, argv[0] included; may be empty
  std::vector<std::pair<std::string, std::string>> environment;  // the child's entire environment
  std::optional<std::string> stdin_bytes;  // absent: standard input is closed
  Channel stdout_channel;
  Channel stderr_channel;
  std::vector<SignalTrigger> signals;
  std::vector<Probe> probes;
  std::optional<std::string> close_stdout_after;  // see above; standard input waits for it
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
