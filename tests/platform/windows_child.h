#pragma once
// Runs platform_test_child.exe (built beside the test) with a command line
// given as one string, exactly as CreateProcessW hands it over, and collects
// its exit status and the bytes of its standard output and error (each a
// pipe). A child still running after 20 seconds is ended with status 999.
// Windows only.

#include <optional>
#include <string>

namespace vlk::platform_test {

struct ChildOptions {
  std::u16string program = u"platform_test_child.exe";  // relative to the test's own folder
  std::u16string arguments;                  // appended to the quoted program path and a space
  std::optional<std::string> stdin_bytes;    // absent: no standard input handle at all
  bool stdout_reader_gone = false;           // the pipe's reading end is closed before the child starts
  bool no_stdout = false;                    // no standard output handle at all
  std::optional<std::u16string> environment; // a whole environment block ("A=1\0B=2\0"), else inherited
  bool pseudo_console = false;               // the child's console is a pseudo console of the test's own
  std::string event_after;                   // with a pseudo console: once standard output holds this text,
  unsigned long console_event = 0;           // this console control event (CTRL_C_EVENT...) is sent to it,
  std::string console_keys;                  // or these keys are typed on it ("\x03": Ctrl+C),
  std::string keys_until;                    // and typed again every 300 ms until standard output holds this
                                             // text (a Ctrl+C typed before the child reads is lost)
  std::u16string stdout_pipe_name;           // when set, standard output is a named pipe of this name
};

struct ChildResult {
  unsigned long exit_status = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

ChildResult run_child(const ChildOptions& options);

}  // namespace vlk::platform_test
