// Built with the Linux release toolchains only (cmake/linux-release.cmake)
// and run by scripts/check-release.sh on the oldest glibc the release claims
// (a Debian 11 chroot, and qemu with the arm64 Debian 11 tree). It uses each
// piece of the static C++ runtime that src/platform/glibc_floor_linux.c
// stands in for:
//   - exceptions thrown and caught on the main thread and on another thread,
//     through several frames (the unwinder finds its tables with
//     _dl_find_object);
//   - std::random_device (arc4random);
//   - shared_ptr counts changed from several threads (__libc_single_threaded).
// Prints "floor probe: ok" and exits with 0, or names what failed and exits with 1.

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Not inlined, so that the exception crosses real frames.
[[gnu::noinline]] void throw_at(int depth, const std::string& where) {
  if (depth == 0) throw std::runtime_error("thrown on " + where);
  throw_at(depth - 1, where);
}

bool catches(const std::string& where) {
  try {
    throw_at(5, where);
  } catch (const std::runtime_error& error) {
    return error.what() == "thrown on " + where;
  }
  return false;
}

}  // namespace

int main() {
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::printf("floor probe: %s failed\n", what);
      ++failures;
    }
  };

  check(catches("the main thread"), "an exception on the main thread");

  bool caught_in_thread = false;
  std::thread([&] { caught_in_thread = catches("a thread"); }).join();
  check(caught_in_thread, "an exception on another thread");

  // Two draws of 32 random bits that agree would happen once in 4 billion runs.
  std::random_device device;
  unsigned first = device(), second = device();
  check(first != second, "std::random_device");

  auto shared = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) {
        std::shared_ptr<std::atomic<int>> copy = shared;
        ++*copy;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  check(*shared == 40000 && shared.use_count() == 1, "shared_ptr counts across threads");

  if (failures == 0) std::printf("floor probe: ok\n");
  return failures == 0 ? 0 : 1;
}
