// What a saved history of 1,000 entries adds to the start of a chat on a
// terminal (goal: under 5 ms). The chat's start opens the line editor; with
// VELKARO_HISTORY set it also opens and reads the history file and hands
// each entry to the editor. Both are measured here on a pseudo-terminal:
//   BM_OpenEditor                  the editor alone (today's start);
//   BM_OpenEditorWithSavedHistory  the editor, then 1,000 saved entries
//                                  loaded into it;
//   BM_LoadSavedHistory            the file part alone.
// The difference between the first two is what the saved history adds.

#include <benchmark/benchmark.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console/history_format.h"
#include "console/saved_history.h"
#include "platform/line_editor.h"

namespace {

namespace fs = std::filesystem;

fs::path g_history;

// 1,000 entries of the sizes people type: mostly a line, every tenth a
// pasted block of several lines.
void write_history_file() {
  std::vector<std::string> entries;
  for (int i = 0; i < 1000; ++i) {
    std::string entry = "message " + std::to_string(i) + ": please look at the function that parses the input";
    if (i % 10 == 0) {
      for (int line = 0; line < 8; ++line) entry += "\n    int value_" + std::to_string(line) + " = compute();";
    }
    entries.push_back(entry);
  }
  g_history = fs::temp_directory_path() / ("vlk-history-bench-" + std::to_string(::getpid()));
  fs::remove(g_history);
  FILE* file = std::fopen(g_history.c_str(), "wb");
  const std::string text = vlk::console::history_format::encode_file(entries);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  fs::permissions(g_history, fs::perms(0600));
}

void fail_on_warning(std::string_view warning) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(warning.size()), warning.data());
  std::abort();
}

void BM_LoadSavedHistory(benchmark::State& state) {
  for (auto _ : state) {
    auto history = vlk::console::SavedHistory::open(g_history.string(), fail_on_warning);
    if (!history || history->loaded().size() != 1000) std::abort();
    benchmark::DoNotOptimize(history);
  }
}
BENCHMARK(BM_LoadSavedHistory)->Unit(benchmark::kMillisecond);

void BM_OpenEditor(benchmark::State& state) {
  for (auto _ : state) {
    auto editor = vlk::platform::LineEditor::open();
    if (!editor) std::abort();
    benchmark::DoNotOptimize(editor);
  }
}
BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond);

void BM_OpenEditorWithSavedHistory(benchmark::State& state) {
  for (auto _ : state) {
    auto editor = vlk::platform::LineEditor::open();
    if (!editor) std::abort();
    auto history = vlk::console::SavedHistory::open(g_history.string(), fail_on_warning);
    if (!history) std::abort();
    for (const std::string& entry : history->loaded()) (*editor)->add_history(entry);
    benchmark::DoNotOptimize(editor);
  }
}
BENCHMARK(BM_OpenEditorWithSavedHistory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The editor edits the terminal behind standard input: a pseudo-terminal
  // stands in for it, and it draws there too (standard output stays the
  // report's).
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::dup2(slave, 0) < 0) {
    std::perror("openpty");
    return 1;
  }
  ::setenv("TERM", "xterm", 1);
  // Whatever the editor writes there is read and dropped, so that it never
  // waits for room.
  std::thread([master] {
    char buffer[4096];
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
  }).detach();
  write_history_file();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove(g_history);
  return 0;
}
