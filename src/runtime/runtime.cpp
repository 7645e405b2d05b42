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

Runtime::Runtime() : main_loop_(1), workers_(worker_count()) { g_current = this; }

Runtime::~Runtime() {
  shut_down();
  g_current = nullptr;
}

void Runtime::shut_down() {
  workers_.stop();
  workers_.join();
}

Runtime& Runtime::current() { return *g_current; }

}  // namespace vlk::runtime
