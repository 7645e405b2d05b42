// What a Windows console read means for the line reader: characters, an
// interruption (Ctrl+C aborted it: no end of input), or a failure.

#include <gtest/gtest.h>

#include "platform/console_read.h"

namespace vlk::platform {
namespace {

TEST(ConsoleReadTest, OnlyAFailureOtherThanAnAbortEndsTheInput) {
  constexpr uint32_t kInvalidHandle = 6, kBrokenPipe = 109, kNoError = 0;
  struct Case {
    bool succeeded;
    uint32_t characters;
    uint32_t last_error;
    ConsoleRead meaning;
  };
  const Case cases[] = {
      {true, 5, kNoError, ConsoleRead::characters},
      {true, 1, kOperationAborted, ConsoleRead::characters},  // a stale error code after characters
      {true, 0, kOperationAborted, ConsoleRead::interrupted},  // Ctrl+C or Ctrl+Break during the read
      {true, 0, kNoError, ConsoleRead::interrupted},           // no characters, no reason (Wine's Ctrl+C): not the end
      {false, 0, kOperationAborted, ConsoleRead::interrupted},  // an abort reported as a failure
      {false, 0, kInvalidHandle, ConsoleRead::failed},
      {false, 0, kBrokenPipe, ConsoleRead::failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_console_read(c.succeeded, c.characters, c.last_error), c.meaning)
        << c.succeeded << " " << c.characters << " " << c.last_error;
  }
}

}  // namespace
}  // namespace vlk::platform
