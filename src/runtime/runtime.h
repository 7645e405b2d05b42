#pragma once
// The task runtime: one event loop that runs the main task on the process's
// main thread, and a pool of worker threads (one per logical processor) for
// blocking work that libraries hand to it. The workers start with the first
// piece of such work, so commands that never need them never pay for
// starting and joining threads. Include only where tasks run.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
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
  /// The workers for blocking calls, started on first use (main thread only).
  asio::thread_pool& workers();

  /// Stops the workers after their current work and joins them.
  void shut_down();

  /// The runtime of this process; valid while it exists.
  static Runtime& current();

 private:
  asio::io_context main_loop_;
  std::optional<asio::thread_pool> workers_;
};

/// Runs `work()` on a worker thread and resumes the awaiting task on its own
/// executor with the result. `work` must be movable; its result type must be
/// movable.
template <class Work>
auto run_blocking(Work work) -> asio::awaitable<decltype(work())> {
  using Value = decltype(work());
  // The result travels in a shared slot: the completion signature carries
  // no value, so Value need not be default-constructible.
  auto slot = std::make_shared<std::optional<Value>>();
  auto initiation = [&work, slot](auto handler) {
    asio::post(Runtime::current().workers(),
               [work = std::move(work), slot, handler = std::move(handler)]() mutable {
                 slot->emplace(work());
                 auto executor = asio::get_associated_executor(handler);
                 asio::post(executor, std::move(handler));
               });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
  co_return std::move(**slot);
}

}  // namespace vlk::runtime
