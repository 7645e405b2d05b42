// Standard output that cannot be written: every command stops with status
// 101 and says why, instead of dying silently or carrying on.

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_runner.h"
#include "standin/server.h"

namespace vlk::commands_test {
namespace {

TEST(StdoutGoneTest, EveryCommandStopsWith101WhenItsReaderHasGone) {
  auto server = standin::Server::start();
  ASSERT_TRUE(server);
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"chat"}, {"agent", "a", "b"}, {"build", "p"}, {"init"}, {"monitor"},
  };
  for (const auto& arguments : command_lines) {
    RunOptions options = vlk_options(arguments, (*server)->base_url());
    options.stdout_channel = Channel::broken_pipe();
    options.stdin_bytes = "exit\n";
    char directory[] = "/tmp/vlk-gone-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    options.working_directory = directory;
    auto result = test_support::run_program(options);
    std::string name = arguments.empty() ? "(none)" : arguments[0];
    EXPECT_EQ(result.exit_status, 101) << name;
    EXPECT_EQ(result.stderr_bytes, "failed printing to stdout: Broken pipe (os error 32)\n") << name;
    std::filesystem::remove_all(directory);
  }
}

}  // namespace
}  // namespace vlk::commands_test
