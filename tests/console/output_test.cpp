// Standard output that refuses a write: text that was held back to go out
// with the next flush (the chat's reply, written with the prompt after it)
// stops the program with status 101, as it would have if written at once;
// a prompt alone comes back to its caller as an error. /dev/full accepts
// the open and refuses every write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "console/output.h"

namespace vlk::console {
namespace {

void standard_output_to_dev_full() {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) std::_Exit(90);
  ::close(full);
}

TEST(OutputDeathTest, HeldTextThatCannotBeWrittenStopsTheProgramWith101) {
  EXPECT_EXIT(
      {
        standard_output_to_dev_full();
        print("VELKARO: ");
        print_with_next("the reply\n\n");
        print("You: ");
        (void)try_flush_stdout();
        std::_Exit(0);
      },
      testing::ExitedWithCode(101), "^failed printing to stdout: No space left on device \\(os error 28\\)\n$");
}

TEST(OutputDeathTest, APromptAloneThatCannotBeWrittenIsTheCallersError) {
  EXPECT_EXIT(
      {
        standard_output_to_dev_full();
        print("You: ");
        auto flushed = try_flush_stdout();
        std::_Exit(!flushed && flushed.error().message().find("No space left on device") != std::string::npos ? 7 : 0);
      },
      testing::ExitedWithCode(7), "^$");
}

}  // namespace
}  // namespace vlk::console
