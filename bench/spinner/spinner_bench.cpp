// Measures the wait spinner on a pseudo-terminal:
//  1. steady run with the real timing for 5 s: redraws per second, the most
//     redraws seen in any one-second window, and the CPU time the ticker
//     thread uses (goal: under 1% of one core);
//  2. a ticker driven every millisecond for 2 s: the redraw limit must keep
//     redraws at 20 per second or fewer;
//  3. the cost of one frame (build, clear, pad, write) with the limit off.
// Usage: spinner_bench [seconds for run 1, default 5]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "console/spinner.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vlk::console::Spinner;
using vlk::console::SpinnerOutput;
using vlk::console::SpinnerTiming;

double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A pseudo-terminal 80 columns wide whose master side is drained by a thread
// that measures its own CPU time, so it can be taken out of the process total.
class Terminal {
 public:
  Terminal() {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      std::perror("openpty");
      std::exit(1);
    }
    termios mode{};
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
    reader_ = std::thread([this] { drain(); });
  }
  ~Terminal() {
    stop_reader();
    close(slave_);
    close(master_);
  }

  // Stops the reader and returns the CPU seconds it used.
  double stop_reader() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    return reader_cpu_;
  }

  SpinnerOutput output(std::vector<Clock::time_point>* writes, std::mutex* writes_mutex) {
    SpinnerOutput out;
    int fd = slave_;
    out.write = [fd, writes, writes_mutex](std::string_view bytes) {
      if (writes != nullptr) {
        std::lock_guard lock(*writes_mutex);
        writes->push_back(Clock::now());
      }
      while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(written));
      }
    };
    out.width = [] { return std::optional<size_t>(80); };
    out.is_terminal = isatty(fd) == 1;
    out.colour = true;
    return out;
  }

 private:
  void drain() {
    char buffer[8192];
    while (!stop_) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 10) > 0) (void)!read(master_, buffer, sizeof buffer);
    }
    reader_cpu_ = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  }

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  double reader_cpu_ = 0;
};

size_t most_in_one_second(const std::vector<Clock::time_point>& writes) {
  size_t best = 0;
  size_t first = 0;
  for (size_t last = 0; last < writes.size(); ++last) {
    while (writes[last] - writes[first] >= 1s) ++first;
    best = std::max(best, last - first + 1);
  }
  return best;
}

void steady_run(double seconds) {
  Terminal terminal;
  std::vector<Clock::time_point> writes;
  std::mutex writes_mutex;
  double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  double main_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  auto started = Clock::now();
  {
    auto spinner = Spinner::start("{spinner:.yellow} {msg}", "Agent security processing...",
                                  terminal.output(&writes, &writes_mutex));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    (*spinner)->finish_with_message("Done!");
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  double main_used = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main_before;
  double reader_used = terminal.stop_reader();
  double process_used = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before;
  double ticker_used = process_used - reader_used - main_used;

  std::printf("steady run, 80 ms tick, %.2f s:\n", elapsed);
  std::printf("  redraws: %zu (%.1f per second), most in any one second: %zu\n", writes.size(),
              static_cast<double>(writes.size()) / elapsed, most_in_one_second(writes));
  std::printf("  ticker CPU time: %.4f s = %.3f%% of one core (process %.4f s, reader %.4f s, main %.4f s)\n",
              ticker_used, 100.0 * ticker_used / elapsed, process_used, reader_used, main_used);
}

void fast_ticker_run() {
  Terminal terminal;
  std::vector<Clock::time_point> writes;
  std::mutex writes_mutex;
  SpinnerTiming timing;
  timing.tick_interval = 1ms;
  auto started = Clock::now();
  {
    auto spinner = Spinner::start("{spinner:.cyan} {msg}", "Generating code...", terminal.output(&writes, &writes_mutex),
                                  timing);
    std::this_thread::sleep_for(2s);
    (*spinner)->finish_with_message("Done!");
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("ticker every 1 ms, 50 ms redraw limit, %.2f s:\n", elapsed);
  std::printf("  redraws: %zu (%.1f per second), most in any one second: %zu (limit 20, plus the finishing frame)\n",
              writes.size(), static_cast<double>(writes.size()) / elapsed, most_in_one_second(writes));
}

void frame_cost() {
  Terminal terminal;
  SpinnerTiming timing;
  timing.run_ticker = false;
  timing.min_redraw_gap = 0ms;
  constexpr int kFrames = 20000;
  auto spinner = Spinner::start("{spinner:.yellow} {msg}", "Agent security processing...",
                                terminal.output(nullptr, nullptr), timing);
  double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  auto started = Clock::now();
  for (int i = 0; i < kFrames; ++i) (*spinner)->tick();
  double cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
  double wall = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("one frame (build and write to the pseudo-terminal), %d frames:\n", kFrames);
  std::printf("  %.2f us CPU, %.2f us wall per frame\n", 1e6 * cpu / kFrames, 1e6 * wall / kFrames);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  steady_run(seconds);
  fast_ticker_run();
  frame_cost();
  return 0;
}
