// Ending the process: the status is the one given, and the exit handlers are
// skipped (they run in a build with AddressSanitizer, whose leak check needs
// them).

#include "platform/process_end.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vlk::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kExitHandlersRun = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kExitHandlersRun = true;
#else
constexpr bool kExitHandlersRun = false;
#endif
#else
constexpr bool kExitHandlersRun = false;
#endif

struct Ended {
  std::string output;
  int status = -1;
};

// Runs `body` in a child whose standard output is a pipe, and reads the pipe.
template <typename Body>
Ended in_child(Body body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], 1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    body();
    std::_Exit(99);  // not reached
  }
  close(pipe_ends[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) ended.output.append(buffer, got);
  close(pipe_ends[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  if (WIFEXITED(wait_status)) ended.status = WEXITSTATUS(wait_status);
  return ended;
}

TEST(EndProcess, EndsWithTheStatusWithoutTheExitHandlers) {
  Ended ended = in_child([] {
    std::atexit([] { (void)!write(1, " [exit handler]", 15); });
    (void)!write(1, "written", 7);
    end_process(7);
  });
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.output, kExitHandlersRun ? "written [exit handler]" : "written");
}

}  // namespace
}  // namespace vlk::platform
