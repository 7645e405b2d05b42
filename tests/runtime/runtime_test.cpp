// The task runtime: one worker for blocking work, started only when work
// comes, and never waited for at the end.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace vlk::runtime {
namespace {

// Threads of this process, as the system lists them.
int thread_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Runs `task` as the main task of a runtime of its own, to completion, and
// releases the runtime.
void run_main_task(std::function<asio::awaitable<void>()> task) {
  Runtime runtime;
  asio::co_spawn(runtime.main_loop(), task(), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  runtime.main_loop().run();
}

// Each case runs in a fresh process, so that threads started by other cases
// do not count.
TEST(RuntimeDeathTest, NoThreadStartsForATaskWithoutBlockingWork) {
  EXPECT_EXIT(
      {
        const int before = thread_count();
        run_main_task([]() -> asio::awaitable<void> { co_return; });
        std::exit(thread_count() == before ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RuntimeDeathTest, OneWorkerCarriesEveryJobAndIsNotWaitedForAtTheEnd) {
  EXPECT_EXIT(
      {
        const int before = thread_count();
        std::vector<std::thread::id> carried_by;
        run_main_task([&carried_by]() -> asio::awaitable<void> {
          for (int job = 0; job < 3; ++job) {
            auto where = []() { return std::this_thread::get_id(); };
            carried_by.push_back(co_await run_blocking(where));
          }
        });
        // The worker is still there after the runtime is gone: nobody
        // stopped or joined it.
        const bool one_worker_left = thread_count() == before + 1;
        const bool same_worker = carried_by.size() == 3 && carried_by[0] == carried_by[1] &&
                                 carried_by[1] == carried_by[2] && carried_by[0] != std::this_thread::get_id();
        std::exit(one_worker_left && same_worker ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RuntimeTest, AJobAndAllItHoldsAreReleasedBeforeTheRuntimeEnds) {
  auto held = std::make_shared<int>(7);
  int result = 0;
  run_main_task([&]() -> asio::awaitable<void> {
    auto job = [held]() { return *held * 6; };
    result = co_await run_blocking(job);
  });
  EXPECT_EQ(result, 42);
  // The copy that travelled to the worker is gone by the time the runtime
  // has been released: the worker holds nothing of the program's any more.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(RuntimeTest, AWorkerStartedByOneRuntimeServesTheNext) {
  for (int runtime = 0; runtime < 2; ++runtime) {
    std::string answer;
    run_main_task([&]() -> asio::awaitable<void> {
      auto job = []() { return std::string("done"); };
      answer = co_await run_blocking(job);
    });
    EXPECT_EQ(answer, "done") << "runtime " << runtime;
  }
}

}  // namespace
}  // namespace vlk::runtime
