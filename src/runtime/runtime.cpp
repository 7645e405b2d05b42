#include "runtime/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <thread>

namespace vlk::runtime {

namespace {

Runtime* g_current = nullptr;

// Jobs handed to the worker and not yet done, their captures released.
std::atomic<int> g_jobs_in_flight{0};

/// The worker: a loop of its own on one thread, made on first use and kept
/// for the life of the process. Neither is ever destroyed: the thread may
/// still be on its way back into the loop's wait when the process ends, and
/// the end of the process ends it there.
struct Worker {
  asio::io_context loop{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_waiting = asio::make_work_guard(loop);
  std::thread thread{[this] { loop.run(); }};
};

}  // namespace

Runtime::Runtime() : main_loop_(1) { g_current = this; }

Runtime::~Runtime() {
  shut_down();
  g_current = nullptr;
}

asio::io_context& Runtime::worker() {
  // Reachable through this pointer until the end, so never counted as lost.
  static Worker* const worker = new Worker();
  return worker->loop;
}

void Runtime::job_started() { g_jobs_in_flight.fetch_add(1, std::memory_order_relaxed); }

void Runtime::job_done() {
  if (g_jobs_in_flight.fetch_sub(1, std::memory_order_release) == 1) g_jobs_in_flight.notify_all();
}

void Runtime::shut_down() {
  // A job still running may yet post its completion to the main loop, which
  // must outlive that; a finished job touches nothing of this runtime again.
  for (int in_flight = g_jobs_in_flight.load(std::memory_order_acquire); in_flight != 0;
       in_flight = g_jobs_in_flight.load(std::memory_order_acquire)) {
    g_jobs_in_flight.wait(in_flight, std::memory_order_acquire);
  }
}

Runtime& Runtime::current() { return *g_current; }

}  // namespace vlk::runtime
