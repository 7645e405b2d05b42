// Punycode on one 100 KB host label (100,000 bytes of UTF-8), each way, in
// three shapes: 33,333 distinct three-byte code points in shuffled order (the
// most distinct code points that fit: one encoder pass each for a quadratic
// encoder), the same in descending order (each one inserted at the front when
// decoding: a quadratic decoder's worst case), and 50,000 two-byte code
// points drawn from 1,920 values. The goal is under 50 ms each way. "Host" runs the same distinct label through the
// URL parser, as a redirect's Location would bring it (the whole domain to
// ASCII: mapping, normalization, Punycode and the label checks).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "base/utf8.h"
#include "url/punycode.h"
#include "url/url.h"

namespace {

std::u32string shuffled(std::u32string label) {
  std::shuffle(label.begin(), label.end(), std::mt19937(12));
  return label;
}

// 33,333 code points, each once: CJK ideographs, then Hangul syllables (all
// valid in a host name as they are).
const std::u32string& distinct_label() {
  static const std::u32string label = [] {
    std::u32string text;
    for (char32_t c = 0x3400; c <= 0x4DB5; ++c) text += c;
    for (char32_t c = 0x4E00; c <= 0x9FEF; ++c) text += c;
    for (char32_t c = 0xAC00; text.size() < 33333; ++c) text += c;
    return shuffled(text);
  }();
  return label;
}

const std::u32string& descending_label() {
  static const std::u32string label = [] {
    std::u32string text = distinct_label();
    std::sort(text.rbegin(), text.rend());
    return text;
  }();
  return label;
}

// 50,000 code points from U+0080 to U+07FF, repeating.
const std::u32string& repeated_label() {
  static const std::u32string label = [] {
    std::u32string text;
    for (size_t j = 0; j < 50000; ++j) text += static_cast<char32_t>(0x80 + j % 0x780);
    return shuffled(text);
  }();
  return label;
}

std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) vlk::utf8::append(out, c);
  return out;
}

void encode(benchmark::State& state, const std::u32string& label) {
  for (auto _ : state) benchmark::DoNotOptimize(vlk::url::punycode_encode(label));
  state.counters["utf8_bytes"] = static_cast<double>(utf8_of(label).size());
}

void decode(benchmark::State& state, const std::u32string& label) {
  const std::string encoded = *vlk::url::punycode_encode(label);
  for (auto _ : state) {
    auto decoded = vlk::url::punycode_decode(encoded);
    if (!decoded || *decoded != label) state.SkipWithError("the label did not come back");
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["punycode_bytes"] = static_cast<double>(encoded.size());
}

void BM_EncodeDistinct100KB(benchmark::State& state) { encode(state, distinct_label()); }
void BM_DecodeDistinct100KB(benchmark::State& state) { decode(state, distinct_label()); }
void BM_EncodeDescending100KB(benchmark::State& state) { encode(state, descending_label()); }
void BM_DecodeDescending100KB(benchmark::State& state) { decode(state, descending_label()); }
void BM_EncodeRepeated100KB(benchmark::State& state) { encode(state, repeated_label()); }
void BM_DecodeRepeated100KB(benchmark::State& state) { decode(state, repeated_label()); }

void BM_HostDistinct100KB(benchmark::State& state) {
  const std::string url = "https://" + utf8_of(distinct_label()) + ".example/";
  for (auto _ : state) {
    auto parsed = vlk::url::parse(url);
    if (!parsed.ok()) state.SkipWithError("the URL was rejected");
    benchmark::DoNotOptimize(parsed);
  }
}

}  // namespace

BENCHMARK(BM_EncodeDistinct100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDistinct100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDescending100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDescending100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRepeated100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRepeated100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostDistinct100KB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
