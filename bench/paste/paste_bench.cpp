// Measures how long a pasted block of 1 MiB (lines of text, as code or a
// log pasted into the chat) takes from the terminal to the prompt's line:
// `vlk chat` runs on a pseudo-terminal, the benchmark writes the block with
// its bracketed-paste markers, and the time ends when vlk has drawn the
// block's last line. Goal: under 100 ms.
//
// - BM_PasteOntoThePromptLine: pastes into one session; between two pastes
//   (not timed) the line is emptied with Ctrl+U.
// - BM_FirstPasteOfASession: the first paste of a new session each time,
//   where the editing library grows its line for the block.
// - BM_PseudoTerminalBaseline: the same bytes through the same kind of
//   pseudo-terminal to a program that only reads them (`head -c` after
//   `stty raw`): what the terminal itself costs.
// Counters: vlk_cpu_ms, vlk's processor time per paste; vlk_peak_KiB, its
// peak resident memory.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;

// `vlk chat` on a pseudo-terminal of its own, 80 by 24.
class Chat {
 public:
  // `vlk chat`, or `sh -c SCRIPT` when a script is given.
  explicit Chat(const char* script = nullptr) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      for (int fd : {0, 1, 2}) ::dup2(slave_, fd);
      ::close(master_);
      ::close(slave_);
      // The service is never asked: nothing is sent.
      char* const environment[] = {const_cast<char*>("TERM=xterm"),
                                   const_cast<char*>("VELKARO_API_URL=http://127.0.0.1:9"), nullptr};
      if (script != nullptr) {
        ::execle("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr), environment);
      } else {
        ::execle(VLK_PROGRAM, "vlk", "chat", static_cast<char*>(nullptr), environment);
      }
      ::_exit(127);
    }
    ::close(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~Chat() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(master_);
  }

  Chat(const Chat&) = delete;
  Chat& operator=(const Chat&) = delete;

  // Writes all of `keys`, reading the program's output meanwhile.
  void send(std::string_view keys) {
    while (!keys.empty()) {
      ssize_t written = ::write(master_, keys.data(), keys.size());
      if (written > 0) {
        keys.remove_prefix(static_cast<size_t>(written));
        continue;
      }
      if (written < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("write to terminal failed");
      pollfd ready{master_, POLLIN | POLLOUT, 0};
      ::poll(&ready, 1, 10);
      if (ready.revents & POLLIN) read_output();
    }
  }

  // Reads the output until `text` is in what came since the last call.
  void wait_for(std::string_view text) {
    while (output_.find(text) == std::string::npos) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 30000) <= 0) throw std::runtime_error("vlk drew nothing for 30 s");
      read_output();
    }
    output_.erase(0, output_.find(text) + text.size());
  }

  // Processor time the program has used, in ms.
  double cpu_ms() const {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (stat == nullptr) return 0;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[length] = '\0';
    // Fields 14 and 15 (user, system), counted after the command's closing parenthesis.
    const char* at = std::strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (at == nullptr || std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) {
      return 0;
    }
    return 1000.0 * static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  size_t peak_kib() const {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (status == nullptr) return 0;
    char line[256];
    size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtoull(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kib;
  }

 private:
  void read_output() {
    char buffer[65536];
    for (ssize_t count; (count = ::read(master_, buffer, sizeof buffer)) > 0;) output_.append(buffer, count);
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

const std::string kEditorPrompt = "\r\x1b[96mYou:\x1b[0m ";

// The block with its markers: lines of 60 to 70 characters, the last one
// naming the round (`name_at`), 1 MiB between the markers.
std::string make_block(size_t& name_at) {
  std::string block = "\x1b[200~";
  for (size_t number = 0; block.size() < kBlockSize - 100; ++number) {
    block += "    line " + std::to_string(number) + " of a block of text pasted into the chat\r";
  }
  name_at = block.size();
  block.resize(6 + kBlockSize, ' ');
  block += "\x1b[201~";
  return block;
}

std::string name_round(std::string& block, size_t name_at, int round) {
  char name[32];
  std::snprintf(name, sizeof name, "END-OF-BLOCK-%06d", round);
  block.replace(name_at, std::strlen(name), name);
  return name;
}

void report(benchmark::State& state, double cpu_ms, size_t peak_kib) {
  state.counters["vlk_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  if (peak_kib != 0) state.counters["vlk_peak_KiB"] = static_cast<double>(peak_kib);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockSize));
  state.SetLabel("goal: under 100 ms");
}

void BM_PasteOntoThePromptLine(benchmark::State& state) {
  Chat chat;
  chat.wait_for(kEditorPrompt);
  size_t name_at = 0;
  std::string block = make_block(name_at);
  int round = 0;
  const double cpu_before = chat.cpu_ms();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = name_round(block, name_at, round++);
    state.ResumeTiming();

    chat.send(block);
    chat.wait_for(name);

    state.PauseTiming();
    const std::string empty = "empty-" + std::to_string(round);
    chat.send("\x15" + empty);  // Ctrl+U, then a word to know the line is drawn again
    chat.wait_for(empty);
    chat.send("\x15");
    state.ResumeTiming();
  }
  // The processor time of emptying the line is counted too: an upper bound.
  report(state, chat.cpu_ms() - cpu_before, chat.peak_kib());
}
BENCHMARK(BM_PasteOntoThePromptLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FirstPasteOfASession(benchmark::State& state) {
  size_t name_at = 0;
  std::string block = make_block(name_at);
  const std::string name = name_round(block, name_at, 0);
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto chat = std::make_unique<Chat>();
    chat->wait_for(kEditorPrompt);
    const double cpu_before = chat->cpu_ms();
    state.ResumeTiming();

    chat->send(block);
    chat->wait_for(name);

    state.PauseTiming();
    cpu_ms += chat->cpu_ms() - cpu_before;
    chat.reset();
    state.ResumeTiming();
  }
  report(state, cpu_ms, 0);
}
BENCHMARK(BM_FirstPasteOfASession)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_PseudoTerminalBaseline(benchmark::State& state) {
  size_t name_at = 0;
  const std::string block = make_block(name_at);
  const std::string script = "stty -icanon -echo; echo READY; while head -c " + std::to_string(block.size()) +
                             " >/dev/null; do echo TAKEN; done";
  Chat reader(script.c_str());
  reader.wait_for("READY");
  for (auto _ : state) {
    reader.send(block);
    reader.wait_for("TAKEN");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockSize));
}
BENCHMARK(BM_PseudoTerminalBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
