#pragma once
// The task runtime: one event loop that runs the main task on the process's
// main thread, and one worker thread for blocking work that libraries hand to
// it (the program has at most one such piece of work at a time: one WinHTTP
// transfer on Windows; on Linux, libcurl's transfers run on the loop itself).
// The worker starts with the first piece of work, so commands that never need
// it never pay for starting a thread. It is never stopped or joined: once the
// work handed to it is done it has nothing left to do, and the end of the
// process ends it without waiting for it. Include only where tasks run.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace vlk::runtime {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// The loop that the main task runs on (driven by the main thread).
  asio::io_context& main_loop() { return main_loop_; }

  /// Runs `job()` on the worker thread, starting it first if need be (main
  /// thread only). Everything `job` holds is released on the worker before
  /// the job counts as done.
  template <class Job>
  void run_on_worker(Job job) {
    job_started();
    asio::post(worker(), [job = std::move(job)]() mutable {
      {
        Job running = std::move(job);
        running();
      }
      job_done();
    });
  }

  /// Waits until no job handed to the worker is running or queued any more
  /// (normally none is by the time the main task has finished). The worker
  /// itself is left waiting for work that never comes.
  void shut_down();

  /// The runtime of this process; valid while it exists.
  static Runtime& current();

 private:
  static asio::io_context& worker();
  static void job_started();
  static void job_done();

  asio::io_context main_loop_;
};

/// Runs `work()` on the worker thread and resumes the awaiting task on its own
/// executor with the result. `work` must be movable; its result type must be
/// movable.
template <class Work>
auto run_blocking(Work work) -> asio::awaitable<decltype(work())> {
  using Value = decltype(work());
  // The result travels in a shared slot: the completion signature carries
  // no value, so Value need not be default-constructible.
  auto slot = std::make_shared<std::optional<Value>>();
  auto initiation = [&work, slot](auto handler) {
    Runtime::current().run_on_worker([work = std::move(work), slot, handler = std::move(handler)]() mutable {
      slot->emplace(work());
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
  co_return std::move(**slot);
}

}  // namespace vlk::runtime
