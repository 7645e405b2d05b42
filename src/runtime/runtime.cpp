#include "runtime/runtime.h"

#include <thread>

namespace vlk::runtime {

namespace {
Runtime* g_current = nullptr;

size_t worker_count() {
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}
}  // namespace

Runtime::Runtime() : main_loop_(1) { g_current = this; }

asio::thread_pool& Runtime::workers() {
  if (!workers_) workers_.emplace(worker_count());
  return *workers_;
}

Runtime::~Runtime() {
  shut_down();
  g_current = nullptr;
}

void Runtime::shut_down() {
  if (!workers_) return;
  workers_->stop();
  workers_->join();
}

Runtime& Runtime::current() { return *g_current; }

}  // namespace vlk::runtime
