// Reading large chat replies: 64 MiB of plain text, 64 MiB of text dense with
// escapes (each read into a string of its own and, as vlk reads them, in the
// body's own memory), and a reply with one million unknown members to skip. Throughput
// is counted in body bytes; "peak_extra" is the most memory the reader held at
// once beyond the body (measured around each read with a counting allocator).
// A 16 MiB plain-text reply shows the reader when the allocator reuses memory:
// blocks of 64 MiB always come fresh from the kernel, whose page faults then
// weigh on the figure.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "api/messages.h"
#include "platform/memory.h"

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

void note_allocation(size_t size) {
  size_t now = live_bytes.fetch_add(size) + size;
  size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Counting allocator: each block carries its size in front.
void* operator new(size_t size) {
  auto* block = static_cast<size_t*>(std::malloc(size + 16));
  if (block == nullptr) throw std::bad_alloc();
  *block = size;
  note_allocation(size);
  return reinterpret_cast<char*>(block) + 16;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = reinterpret_cast<size_t*>(static_cast<char*>(pointer) - 16);
  live_bytes.fetch_sub(*block);
  std::free(block);
}
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

constexpr size_t kTextSize = 64u << 20;

std::string plain_text_body(size_t text_size = kTextSize) {
  const std::string line = "The quick brown fox jumps over the lazy dog; sphinx of black quartz, judge my vow. ";
  std::string text;
  text.reserve(text_size);
  while (text.size() + line.size() <= text_size) text += line;
  text.append(text_size - text.size(), 'x');
  return "{\"response\":\"" + text + "\"}";
}

std::string escaped_text_body() {
  // Every few bytes an escape: quotes, backslashes, line breaks, tabs, \u forms
  // including a surrogate pair, mixed with raw UTF-8.
  const std::string chunk = R"(say \"hi\"\n\tpath C:\\dir\\file é \u00e9\u20ac\ud83d\ude00 end\r\n)";
  std::string text;
  text.reserve(kTextSize);
  while (text.size() + chunk.size() <= kTextSize) text += chunk;
  return "{\"response\":\"" + text + "\"}";
}

std::string many_members_body() {
  std::string body = "{";
  for (int i = 0; i < 1000000; ++i) {
    body += "\"member_" + std::to_string(i) + "\":";
    switch (i % 4) {
      case 0: body += std::to_string(i) + ","; break;
      case 1: body += "\"some text value\","; break;
      case 2: body += "[true,null,{\"k\":-1.5e3}],"; break;
      case 3: body += "{\"nested\":{\"deeper\":[1,2,3]}},"; break;
    }
  }
  body += "\"response\":\"found at the end\"}";
  return body;
}

// Runs `operation(state, input)` under the benchmark loop, where `input` is
// made from the body by `prepare` outside the timed part, and reports the body
// size and the most memory held at once beyond the input. What the operation
// made is let go outside the timed part too.
template <class Prepare, class Operation>
void measure(benchmark::State& state, const std::string& body, Prepare prepare, Operation operation) {
  size_t peak_extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto input = prepare(body);
    state.ResumeTiming();
    size_t before = live_bytes.load();
    peak_bytes.store(before);
    auto result = operation(state, std::move(input));
    state.PauseTiming();
    if (!result) return;
    peak_extra = std::max(peak_extra, peak_bytes.load() - before);
    result.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body"] = benchmark::Counter(static_cast<double>(body.size()), benchmark::Counter::kDefaults,
                                              benchmark::Counter::kIs1024);
  state.counters["peak_extra"] = benchmark::Counter(static_cast<double>(peak_extra), benchmark::Counter::kDefaults,
                                                    benchmark::Counter::kIs1024);
}

std::string_view as_view(const std::string& body) { return body; }

// What an operation hands back: what it made (null when it failed), to be
// let go outside the timed part.
using Kept = std::shared_ptr<const void>;

template <class Reply>
Kept keep(benchmark::State& state, vlk::Result<Reply>&& reply) {
  if (!reply.ok()) {
    state.SkipWithError(reply.error().message().c_str());
    return nullptr;
  }
  benchmark::DoNotOptimize(reply->response.data());
  return std::make_shared<Reply>(std::move(*reply));
}

// Reads the reply from the body as it stands, into a string of its own.
void read_chat(benchmark::State& state, const std::string& body) {
  measure(state, body, as_view, [](benchmark::State& state, std::string_view text) {
    return keep(state, vlk::api::read_chat_response(text));
  });
}

// Reads the reply as vlk does, in the body's own memory: each time from a
// copy of the body made before the timed part (as the body received is
// already in memory), in memory prepared as vlk prepares a body's.
void read_chat_in_place(benchmark::State& state, const std::string& body) {
  measure(
      state, body,
      [](const std::string& text) {
        std::string copy;
        vlk::platform::reserve_for_filling(copy, text.size());
        copy.assign(text);
        return copy;
      },
      [](benchmark::State& state, std::string text) {
        return keep(state, vlk::api::read_chat_response_in_place(std::move(text)));
      });
}

void BM_ChatReplyPlainText64MiB(benchmark::State& state) {
  static const std::string body = plain_text_body();
  read_chat(state, body);
}

void BM_ChatReplyPlainText16MiB(benchmark::State& state) {
  static const std::string body = plain_text_body(16u << 20);
  read_chat(state, body);
}

void BM_ChatReplyEscapedText64MiB(benchmark::State& state) {
  static const std::string body = escaped_text_body();
  read_chat(state, body);
}

void BM_ChatReplyPlainText64MiBInPlace(benchmark::State& state) {
  static const std::string body = plain_text_body();
  read_chat_in_place(state, body);
}

void BM_ChatReplyEscapedText64MiBInPlace(benchmark::State& state) {
  static const std::string body = escaped_text_body();
  read_chat_in_place(state, body);
}

void BM_ChatReplyMillionSkippedMembers(benchmark::State& state) {
  static const std::string body = many_members_body();
  read_chat(state, body);
}

// The baseline: copying the same 64 MiB into fresh memory prepared the same
// way, the least that handing the text over as a string can cost.
void BM_CopyPlainText64MiB(benchmark::State& state) {
  static const std::string body = plain_text_body();
  measure(state, body, as_view, [](benchmark::State&, std::string_view text) {
    std::string copy;
    vlk::platform::reserve_for_filling(copy, text.size());
    copy.assign(text);
    benchmark::DoNotOptimize(copy.data());
    return Kept(std::make_shared<std::string>(std::move(copy)));
  });
}

BENCHMARK(BM_CopyPlainText64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatReplyPlainText64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatReplyPlainText16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatReplyEscapedText64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatReplyPlainText64MiBInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatReplyEscapedText64MiBInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatReplyMillionSkippedMembers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
