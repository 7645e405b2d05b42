// End-to-end tests of the parser in the built program (VLK_BINARY): exact
// stdout, stderr and exit status for a table of command lines, colour on a
// terminal versus a pipe, the program name as invoked, and a standard output
// whose reader has gone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support/process.h"
#include "support/prerequisite.h"

namespace vlk::cli {
namespace {

using test_support::basic_environment;
using test_support::Channel;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::run_program;

std::string binary() { return test_support::environment_or_empty("VLK_BINARY"); }

RunResult run_vlk(std::vector<std::string> arguments,
                  std::vector<std::pair<std::string, std::string>> environment = basic_environment(),
                  Channel stdout_channel = Channel::pipe(), Channel stderr_channel = Channel::pipe()) {
  RunOptions options;
  options.program = binary();
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  options.stdin_bytes = "";
  options.stdout_channel = stdout_channel;
  options.stderr_channel = stderr_channel;
  options.timeout = std::chrono::seconds(20);
  return run_program(options);
}

class VlkProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (binary().empty()) VLK_SKIP_UNLESS_CI("VLK_BINARY is not set");
  }
};

struct ProcessCase {
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int status;
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST_F(VlkProcess, HelpVersionAndErrorsOnTheirStreams) {
  using namespace expected;
  const std::vector<ProcessCase> cases{
      {{"vlk", "--help"}, kProgramHelp, "", 0},
      {{"vlk", "-h"}, kProgramHelp, "", 0},
      {{"vlk", "help"}, kProgramHelp, "", 0},
      {{"vlk", "--help", "build"}, kProgramHelp, "", 0},
      {{"vlk", "--version"}, kVersion, "", 0},
      {{"vlk", "-V"}, kVersion, "", 0},
      {{"vlk", "chat", "--help"}, kChatHelp, "", 0},
      {{"vlk", "help", "chat"}, kChatHelp, "", 0},
      {{"vlk", "build", "--help"}, kBuildHelp, "", 0},
      {{"vlk", "build", "-h"}, kBuildHelp, "", 0},
      {{"vlk", "agent", "--help"}, kAgentHelp, "", 0},
      {{"vlk", "help", "agent"}, kAgentHelp, "", 0},
      {{"vlk", "monitor", "--help"}, kMonitorHelp, "", 0},
      {{"vlk", "init", "-h"}, kInitHelp, "", 0},
      {{"vlk", "help", "help"}, kHelpHelp, "", 0},
      {{"vlk", "chta"}, "", error("unrecognized subcommand 'chta'", "  tip: a similar subcommand exists: 'chat'\n", "vlk [COMMAND]"), 2},
      {{"vlk", "Chat"}, "", error("unrecognized subcommand 'Chat'", "  tip: a similar subcommand exists: 'chat'\n", "vlk [COMMAND]"), 2},
      {{"vlk", "aint"}, "", error("unrecognized subcommand 'aint'", "  tip: some similar subcommands exist: 'agent', 'init'\n", "vlk [COMMAND]"), 2},
      {{"vlk", "help", "nope"}, "", error("unrecognized subcommand 'nope'", "", "vlk [COMMAND]"), 2},
      {{"vlk", "help", "agent", "x"}, "", error("unrecognized subcommand 'x'", "", "vlk agent <NAME> <TASK>"), 2},
      {{"vlk", "chat", "hello"}, "", error("unexpected argument 'hello' found", "", "vlk chat [OPTIONS]"), 2},
      {{"vlk", "chat", "-V"}, "", error("unexpected argument '-V' found", "", "vlk chat [OPTIONS]"), 2},
      {{"vlk", "build", "-x"}, "", error("unexpected argument '-x' found", "  tip: to pass '-x' as a value, use '-- -x'\n", "vlk build [OPTIONS] <PROMPT>"), 2},
      {{"vlk", "build", "site", "--foo"}, "", error("unexpected argument '--foo' found", "  tip: to pass '--foo' as a value, use '-- --foo'\n", "vlk build <PROMPT>"), 2},
      {{"vlk", "build", "-o", "out", "--outpt", "x"}, "", error("unexpected argument '--outpt' found", "  tip: a similar argument exists: '--output'\n", "vlk build --output <OUTPUT> <PROMPT>"), 2},
      {{"vlk", "agent", "a", "b", "c"}, "", error("unexpected argument 'c' found", "", "vlk agent <NAME> <TASK>"), 2},
      {{"vlk", "build"}, "", error("the following required arguments were not provided:\n  <PROMPT>", "", "vlk build <PROMPT>"), 2},
      {{"vlk", "build", "-o", "out"}, "", error("the following required arguments were not provided:\n  <PROMPT>", "", "vlk build --output <OUTPUT> <PROMPT>"), 2},
      {{"vlk", "agent", "security"}, "", error("the following required arguments were not provided:\n  <TASK>", "", "vlk agent <NAME> <TASK>"), 2},
      {{"vlk", "chat", "--message"}, "", error("a value is required for '--message <MESSAGE>' but none was supplied", "", ""), 2},
      {{"vlk", "build", "p", "-o"}, "", error("a value is required for '--output <OUTPUT>' but none was supplied", "", ""), 2},
      {{"vlk", "chat", "-m", "a", "--message", "b"}, "", error("the argument '--message <MESSAGE>' cannot be used multiple times", "", "vlk chat [OPTIONS]"), 2},
      {{"vlk", "--", "chat"}, "", error("unexpected argument 'chat' found", "  tip: subcommand 'chat' exists; to use it, remove the '--' before it\n", "vlk [COMMAND]"), 2},
      {{"vlk", "chat", "-m", "\xFF"}, "", error("invalid UTF-8 was detected in one or more arguments", "", "vlk chat [OPTIONS]"), 2},
  };
  for (const ProcessCase& test : cases) {
    RunResult result = run_vlk(test.arguments);
    EXPECT_EQ(result.stdout_bytes, test.out) << joined(test.arguments);
    EXPECT_EQ(result.stderr_bytes, test.err) << joined(test.arguments);
    EXPECT_EQ(result.exit_status, test.status) << joined(test.arguments);
  }
}

TEST_F(VlkProcess, DoubleDashAloneIsLikeNoArguments) {
  RunResult bare = run_vlk({"vlk"});
  RunResult escaped = run_vlk({"vlk", "--"});
  EXPECT_EQ(bare.exit_status, 0);
  EXPECT_NE(bare.stdout_bytes.find("Use vlk --help for available commands\n"), std::string::npos);
  EXPECT_EQ(escaped.stdout_bytes, bare.stdout_bytes);
  EXPECT_EQ(escaped.stderr_bytes, bare.stderr_bytes);
  EXPECT_EQ(escaped.exit_status, 0);
}

TEST_F(VlkProcess, HelpSubcommandEqualsHelpFlagOnATerminal) {
  const auto environment = basic_environment({{"TERM", "xterm"}});
  RunResult via_help = run_vlk({"vlk", "help", "agent"}, environment, Channel::terminal());
  RunResult via_flag = run_vlk({"vlk", "agent", "--help"}, environment, Channel::terminal());
  EXPECT_EQ(via_help.stdout_bytes, via_flag.stdout_bytes);
  EXPECT_NE(via_help.stdout_bytes.find("\x1b["), std::string::npos);
  EXPECT_EQ(via_help.exit_status, 0);
}

TEST_F(VlkProcess, ProgramNameAsInvoked) {
  // argv[0] chosen freely: the usage lines follow it, the version line does not.
  RunResult faked = run_vlk({"C:/Tools/vlk.exe", "chta"});
  EXPECT_NE(faked.stderr_bytes.find("\nUsage: vlk.exe [COMMAND]\n"), std::string::npos) << faked.stderr_bytes;
  RunResult version = run_vlk({"/somewhere/vlk.exe", "--version"});
  EXPECT_EQ(version.stdout_bytes, expected::kVersion);
  RunResult invalid = run_vlk({"/bin/v\xFFk", "chat", "x"});
  EXPECT_NE(invalid.stderr_bytes.find("\nUsage: vlk chat [OPTIONS]\n"), std::string::npos) << invalid.stderr_bytes;

  // Through a symbolic link named vlk.exe, invoked by its path.
  const auto directory = std::filesystem::temp_directory_path() / ("vlk-cli-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto link = directory / "vlk.exe";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(binary(), link);
  RunOptions options;
  options.program = link.string();
  options.arguments = {link.string(), "chat", "--help"};
  options.environment = basic_environment();
  RunResult linked = run_program(options);
  std::filesystem::remove_all(directory);
  std::string expected_help = expected::kChatHelp;
  expected_help.replace(expected_help.find("vlk chat"), 3, "vlk.exe");
  EXPECT_EQ(linked.stdout_bytes, expected_help);
  EXPECT_EQ(linked.exit_status, 0);
}

TEST_F(VlkProcess, EmptyArgvRunsWithoutASubcommand) {
  RunOptions options;
  options.program = binary();
  options.arguments = {};
  options.environment = basic_environment();
  RunResult result = run_program(options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.stdout_bytes.find("Use vlk --help for available commands\n"), std::string::npos);
}

TEST_F(VlkProcess, ColourFollowsStreamAndEnvironment) {
  const std::string plain_help = expected::kProgramHelp;
  struct ColourCase {
    std::vector<std::pair<std::string, std::string>> environment;
    bool terminal;
    bool coloured;
  };
  const std::vector<ColourCase> cases{
      {{{"TERM", "xterm"}}, true, true},
      {{{"TERM", "xterm"}}, false, false},
      {{}, true, true},
      {{{"TERM", "dumb"}}, true, false},
      {{{"TERM", "dumb"}, {"CI", "1"}}, true, true},
      {{{"TERM", "dumb"}, {"CLICOLOR", "1"}}, true, true},
      {{{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true, false},
      {{{"TERM", "xterm"}, {"NO_COLOR", ""}}, true, true},
      {{{"TERM", "xterm"}, {"CLICOLOR", "0"}}, true, false},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, false},
      {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, false, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const ColourCase& test = cases[i];
    const Channel channel = test.terminal ? Channel::terminal(100) : Channel::pipe();
    // Help on standard output.
    RunResult help = run_vlk({"vlk", "--help"}, basic_environment(test.environment), channel);
    EXPECT_EQ(help.exit_status, 0) << "case " << i;
    if (test.coloured) {
      EXPECT_NE(help.stdout_bytes.find("\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mvlk\x1b[0m [COMMAND]\n"), std::string::npos)
          << "case " << i;
    } else {
      EXPECT_EQ(help.stdout_bytes, plain_help) << "case " << i;
    }
    // An error on standard error, decided by standard error alone.
    RunResult error = run_vlk({"vlk", "chat", "x"}, basic_environment(test.environment), Channel::pipe(), channel);
    EXPECT_EQ(error.exit_status, 2) << "case " << i;
    EXPECT_EQ(error.stderr_bytes.starts_with("\x1b[1m\x1b[31merror:\x1b[0m "), test.coloured) << "case " << i;
    EXPECT_EQ(error.stderr_bytes.starts_with("error: "), !test.coloured) << "case " << i;
  }
}

TEST_F(VlkProcess, ColourOfEachStreamIsDecidedForThatStream) {
  // Standard output on a terminal does not colour an error on a pipe.
  RunResult result = run_vlk({"vlk", "build"}, basic_environment({{"TERM", "xterm"}}), Channel::terminal(), Channel::pipe());
  EXPECT_EQ(result.stderr_bytes,
            expected::error("the following required arguments were not provided:\n  <PROMPT>", "", "vlk build <PROMPT>"));
}

TEST_F(VlkProcess, NarrowTerminalDoesNotWrapHelp) {
  RunResult result = run_vlk({"vlk", "agent", "--help"}, basic_environment({{"NO_COLOR", "1"}}), Channel::terminal(20));
  EXPECT_EQ(result.stdout_bytes, expected::kAgentHelp);
}

TEST_F(VlkProcess, StandardOutputWithoutReader) {
  // The banner and hint cannot be written: the program stops with 101.
  RunResult bare = run_vlk({"vlk"}, basic_environment(), Channel::broken_pipe());
  EXPECT_EQ(bare.exit_status, 101);
  EXPECT_TRUE(bare.stderr_bytes.starts_with("failed printing to stdout")) << bare.stderr_bytes;
  // The parser ignores a failed write of its help: status 0, nothing on stderr.
  RunResult help = run_vlk({"vlk", "--help"}, basic_environment(), Channel::broken_pipe());
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.stderr_bytes, "");
  // Likewise for an error text that cannot be written.
  RunResult error = run_vlk({"vlk", "chat", "x"}, basic_environment(), Channel::pipe(), Channel::broken_pipe());
  EXPECT_EQ(error.exit_status, 2);
}

}  // namespace
}  // namespace vlk::cli
