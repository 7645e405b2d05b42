// Tests of the process harness itself, with /bin/sh as the program.

#include <gtest/gtest.h>

#include <csignal>

#include "support/process.h"

namespace vlk::test_support {
namespace {

RunOptions shell(const std::string& script) {
  RunOptions options;
  options.program = "/bin/sh";
  options.arguments = {"sh", "-c", script};
  options.environment = {{"PATH", "/usr/bin:/bin"}};
  return options;
}

TEST(RunProgram, CollectsBothStreamsAndTheExitStatus) {
  RunResult result = run_program(shell("printf 'out\\n'; printf 'err' >&2; exit 3"));
  EXPECT_EQ(result.stdout_bytes, "out\n");
  EXPECT_EQ(result.stderr_bytes, "err");
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_FALSE(result.signal.has_value());
  EXPECT_FALSE(result.timed_out);
}

TEST(RunProgram, PassesArgvZeroAndExactlyTheGivenEnvironment) {
  RunOptions options = shell("printf '%s|%s|%s' \"$0\" \"$ONLY\" \"${HOME-unset}\"");
  options.arguments.push_back("named.exe");
  options.environment.emplace_back("ONLY", "this");
  EXPECT_EQ(run_program(options).stdout_bytes, "named.exe|this|unset");
}

TEST(RunProgram, FeedsStandardInputOrClosesIt) {
  RunOptions fed = shell("cat");
  fed.stdin_bytes = std::string(200000, 'x');  // more than a pipe holds at once
  EXPECT_EQ(run_program(fed).stdout_bytes.size(), 200000u);

  RunOptions closed = shell("if [ -e /proc/self/fd/0 ]; then echo open; else echo closed; fi");
  EXPECT_EQ(run_program(closed).stdout_bytes, "closed\n");
}

TEST(RunProgram, TerminalChannelsAreRawTerminalsOfTheGivenWidth) {
  RunOptions options = shell("[ -t 1 ] && echo tty; [ -t 2 ] || echo pipe >&2; stty size <&1; printf 'a\\nb'");
  options.stdout_channel = Channel::terminal(123);
  RunResult result = run_program(options);
  EXPECT_EQ(result.stdout_bytes, "tty\n24 123\na\nb");  // no "\r\n" translation
  EXPECT_EQ(result.stderr_bytes, "pipe\n");
}

TEST(RunProgram, SendsSignalsAfterOutputAppears) {
  RunOptions options = shell("trap 'echo caught; exit 7' INT; echo ready; while :; do sleep 0.01; done");
  options.signals = {{StreamId::standard_output, "ready", SIGINT}};
  RunResult result = run_program(options);
  EXPECT_EQ(result.stdout_bytes, "ready\ncaught\n");
  EXPECT_EQ(result.exit_status, 7);

  RunOptions killed = shell("echo go >&2; sleep 10");
  killed.signals = {{StreamId::standard_error, "go", SIGTERM}};
  EXPECT_EQ(run_program(killed).signal, SIGTERM);
}

TEST(RunProgram, TimeoutKillsAHangingChild) {
  RunOptions options = shell("sleep 30");
  options.timeout = std::chrono::milliseconds(200);
  RunResult result = run_program(options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
}

TEST(RunProgram, BrokenPipeChannelFailsTheWriter) {
  // The child starts with the default SIGPIPE disposition (the harness
  // ignores SIGPIPE itself), so its first write to the readerless pipe kills it.
  RunOptions options = shell("echo before >&2; echo lost; echo after >&2");
  options.stdout_channel = Channel::broken_pipe();
  RunResult result = run_program(options);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(result.stderr_bytes, "before\n");
  EXPECT_EQ(result.signal, SIGPIPE);
}

TEST(RunProgram, ReportsAProgramThatCannotStart) {
  RunOptions options;
  options.program = "/nonexistent/program";
  options.arguments = {"program"};
  EXPECT_THROW(run_program(options), std::runtime_error);
}

}  // namespace
}  // namespace vlk::test_support
