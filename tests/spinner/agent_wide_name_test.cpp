// The spinner of a real `vlk agent` run whose agent name is made of wide
// characters, drawn on an 80-column pseudo-terminal and replayed on the
// screen model: every redraw must land on the same row.

#include <gtest/gtest.h>

#include "standin/server.h"
#include "support/process.h"
#include "virtual_screen.h"

namespace vlk::console {
namespace {

using test_support::Channel;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(AgentSpinnerOnATerminal, AWideAgentNameKeepsTheSpinnerOnOneRow) {
  auto server = standin::Server::start();
  ASSERT_TRUE(server) << server.error().message();
  (*server)->enqueue(standin::ScriptedResponse::delayed(std::chrono::milliseconds(1200)));

  test_support::RunOptions options;
  options.program = test_support::environment_or_empty("VLK_BINARY");
  ASSERT_FALSE(options.program.empty()) << "VLK_BINARY is not set";
  options.arguments = {"vlk", "agent", "日本語", "task"};
  options.environment = test_support::basic_environment({{"VELKARO_API_URL", (*server)->base_url()}, {"TERM", "xterm"}});
  options.stderr_channel = Channel::terminal(80);
  options.timeout = std::chrono::seconds(20);
  const auto result = test_support::run_program(options);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_bytes;

  // Standard error holds only the spinner: its frames, then "Done!".
  const size_t frames = count_of(result.stderr_bytes, " Agent 日本語 processing...");
  EXPECT_GE(frames, 5u) << "the spinner should have turned for over a second";
  testing::VirtualScreen screen(80);
  screen.feed(result.stderr_bytes);
  EXPECT_TRUE(screen.unknown_sequences().empty());
  EXPECT_EQ(screen.row(0), "  Done!" + std::string(73, ' '));
  EXPECT_EQ(screen.row_count(), 1u) << "a redraw left a row behind; second row: \"" << screen.trimmed_row(1) << "\"";
  EXPECT_EQ(screen.cursor_row(), 0u);
  EXPECT_TRUE(screen.wrap_pending()) << "the cursor rests at the right edge";
}

}  // namespace
}  // namespace vlk::console
