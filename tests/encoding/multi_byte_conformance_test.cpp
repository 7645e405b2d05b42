// The legacy multi-byte decoders follow the Standard's byte structure in code
// and take their character tables from ICU (plus a few overrides where ICU's
// tables differ). These tests compare them with the Standard's indexes: every
// byte, every lead byte with every second byte (so both the tables and the
// placement of U+FFFD are checked), every JIS X 0212 triple and every
// four-byte gb18030 pointer in the BMP. The counts are printed for the record.

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <sstream>

#include "encoding/decode.h"
#include "encoding/legacy_multi_byte.h"
#include "shared_data.h"
#include "../support/prerequisite.h"

namespace vlk::encoding {
namespace {

using testing::utf8_of;
using Index = std::map<uint32_t, char32_t>;

using testing::kFFFD;

// One input and the UTF-8 text the index files say it should decode to.
struct Sample {
  std::string bytes;
  std::string expected;
};

struct Tally {
  size_t matches = 0;
  size_t mismatches = 0;
};

// Two lower-case hex digits and a space per byte; the mask keeps a signed char's high bit from
// being sign-extended.
std::string hex(std::string_view bytes) {
  std::ostringstream out;
  for (const char c : bytes) out << std::hex << std::setw(2) << std::setfill('0') << (static_cast<unsigned>(c) & 0xFF) << ' ';
  return out.str();
}

// Each value is narrowed to a char, so callers must pass values ≤ 0xFF. `four_bytes` relies on
// this.
std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string out;
  for (const unsigned value : values) out += static_cast<char>(value);
  return out;
}

// Counts exact matches and prints only the first six mismatches, so a wrong table does not flood
// the output. `shown` still counts every mismatch. The summary line names the ICU converter behind
// the encoding.
Tally decode_all(const std::vector<Sample>& samples, Encoding encoding, const char* what) {
  Tally tally;
  size_t shown = 0;
  for (const auto& sample : samples) {
    const std::string decoded = decode(sample.bytes, encoding);
    if (decoded == sample.expected) {
      ++tally.matches;
      continue;
    }
    ++tally.mismatches;
    if (shown++ < 6) {
      std::cout << "  " << encoding_name(encoding) << " differs: bytes " << hex(sample.bytes) << "-> " << hex(decoded)
                << "index says " << hex(sample.expected) << "\n";
    }
  }
  std::cout << what << " through " << encoding_name(encoding) << " (ICU " << icu_converter_name(encoding)
            << "): " << tally.matches << " match, " << tally.mismatches << " differ\n";
  return tally;
}

// Decodes every sample and expects each to match the index, with at least
// `minimum_matches` of them (so that an empty sample list cannot pass).
void expect_all_match(const std::vector<Sample>& samples, Encoding encoding, const char* what,
                      size_t minimum_matches) {
  const Tally tally = decode_all(samples, encoding, what);
  // A strict lower bound, so a sample list that is mostly skipped or empty fails.
  EXPECT_GT(tally.matches, minimum_matches);
  EXPECT_EQ(tally.mismatches, 0u);
}

// The expected text of a lead byte followed by `second` when the pair maps to
// `code_point` (or nothing): an unmapped pair gives U+FFFD, and an ASCII
// second byte is then read again on its own.
std::string expected_pair(std::optional<char32_t> code_point, unsigned second) {
  // An unmapped pair whose second byte is ASCII is re-read on its own: second 0x20 gives U+FFFD
  // then " ". Second 0xA0 gives only U+FFFD, because it is consumed.
  if (code_point) return utf8_of(*code_point);
  return second < 0x80 ? kFFFD + static_cast<char>(second) : kFFFD;
}

// A missing pointer (the second byte was out of range) and a pointer absent from the index both
// give nullopt.
std::optional<char32_t> lookup(const Index& index, std::optional<uint32_t> pointer) {
  if (!pointer) return std::nullopt;
  const auto found = index.find(*pointer);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

class MultiByteConformance : public ::testing::Test {
 protected:
  // Whether Shift_JIS mappings are available stands in for all ICU legacy converters.
  void SetUp() override {
    folder_ = testing::conformance_folder();
    if (!folder_) VLK_SKIP_UNLESS_CI("conformance data not found: set VLK_SHARED_DIR to the folder holding conformance/encoding/");
    if (!legacy_mappings_available(Encoding::shift_jis)) VLK_SKIP_UNLESS_CI("ICU converters are not available here");
  }

  // An empty table is recorded as a failure but still returned, so the test goes on and reports
  // mismatches.
  Index index(const std::string& name) const {
    auto table = testing::read_index(*folder_ / ("index-" + name + ".txt"));
    EXPECT_FALSE(table.empty()) << name;
    return table;
  }

  // Every byte on its own, then every lead byte in [first_lead, last_lead] with every second byte.
  static std::vector<Sample> pairs(unsigned first_lead, unsigned last_lead,
                                   const std::function<std::string(unsigned)>& single,
                                   const std::function<std::string(unsigned, unsigned)>& pair) {
    // 256 single bytes, then 256 seconds per lead. For Shift_JIS that is 256 + 124 × 256 = 32000
    // samples.
    std::vector<Sample> samples;
    for (unsigned byte = 0; byte < 256; ++byte) samples.push_back({bytes_of({byte}), single(byte)});
    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
      for (unsigned second = 0; second < 256; ++second) samples.push_back({bytes_of({lead, second}), pair(lead, second)});
    }
    return samples;
  }

  // Set in SetUp; `index()` dereferences it, so it relies on SetUp having found the folder.
  std::optional<std::filesystem::path> folder_;
};

TEST_F(MultiByteConformance, ShiftJisEveryByteAndPair) {
  const Index jis0208 = index("jis0208");
  const auto is_lead = [](unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); };
  const auto single = [&](unsigned b) {
    // Bytes up to 0x80 stand for themselves. 0xA1..0xDF are half-width katakana from U+FF61: 0xA1
    // → U+FF61.
    if (b <= 0x80) return utf8_of(b);
    if (b >= 0xA1 && b <= 0xDF) return utf8_of(0xFF61 - 0xA1 + b);
    return kFFFD;  // a lead byte at the end, or a byte that is never valid
  };
  std::vector<Sample> samples = pairs(0x81, 0xFC, single, [&](unsigned lead, unsigned second) {
    // 0xA0..0xDF fall inside the lead loop's range but are not leads, so the pair is just two
    // single bytes.
    if (!is_lead(lead)) return single(lead) + single(second);
    std::optional<uint32_t> pointer;
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFC)) {
      // Lead 0x81 with second 0x43 gives pointer 0 × 188 + 3 = 3. Lead 0xFA with 0x40 gives (0xFA
      // − 0xC1) × 188 = 10716.
      pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + second - (second < 0x7F ? 0x40 : 0x41);
    }
    // Pointers 8836..10715 map linearly to private use. Lead 0xF0 with 0x40 gives (0xF0 − 0xC1) ×
    // 188 = 8836 → U+E000.
    if (pointer && *pointer >= 8836 && *pointer <= 10715) return utf8_of(0xE000 - 8836 + *pointer);
    return expected_pair(lookup(jis0208, pointer), second);
  });
  expect_all_match(samples, Encoding::shift_jis, "every byte and byte pair", 30000u);
}

TEST_F(MultiByteConformance, EucJpEveryByteAndPairAndJis0212) {
  const Index jis0208 = index("jis0208");
  const Index jis0212 = index("jis0212");
  const auto single = [&](unsigned b) { return b < 0x80 ? utf8_of(b) : kFFFD; };
  std::vector<Sample> samples = pairs(0x8E, 0xFE, single, [&](unsigned lead, unsigned second) {
    // 0x8E is followed by a half-width katakana byte; any other second byte is an error.
    if (lead == 0x8E) {
      if (second >= 0xA1 && second <= 0xDF) return utf8_of(0xFF61 - 0xA1 + second);
      return expected_pair(std::nullopt, second);
    }
    // 0x8F starts a three-byte sequence. With a valid second byte and no third, the input is cut
    // off and gives one U+FFFD.
    if (lead == 0x8F) return second >= 0xA1 && second <= 0xFE ? kFFFD : expected_pair(std::nullopt, second);
    // Leads 0x90..0xA0 are invalid: U+FFFD, then the second byte decoded on its own.
    if (lead < 0xA1) return kFFFD + single(second);
    std::optional<uint32_t> pointer;
    // A1 A4 gives pointer 0 × 94 + 3 = 3.
    if (second >= 0xA1 && second <= 0xFE) pointer = (lead - 0xA1) * 94 + second - 0xA1;
    return expected_pair(lookup(jis0208, pointer), second);
  });
  // 94 rows × 256 third bytes after 0x8F, i.e. 24064 JIS X 0212 triples, with the same re-read
  // rule for an ASCII third byte.
  for (unsigned row = 0xA1; row <= 0xFE; ++row) {
    for (unsigned cell = 0; cell < 256; ++cell) {
      std::optional<uint32_t> pointer;
      if (cell >= 0xA1 && cell <= 0xFE) pointer = (row - 0xA1) * 94 + cell - 0xA1;
      samples.push_back({bytes_of({0x8F, row, cell}), expected_pair(lookup(jis0212, pointer), cell)});
    }
  }
  expect_all_match(samples, Encoding::euc_jp, "every byte, byte pair and JIS X 0212 triple", 50000u);
}

TEST_F(MultiByteConformance, Iso2022JpEveryJis0208RowAndCell) {
  const Index jis0208 = index("jis0208");
  std::vector<Sample> samples;
  // All 94 × 94 row and cell pairs, each wrapped in the escapes into and out of JIS X 0208. Byte
  // errors are not sampled here.
  for (unsigned lead = 0x21; lead <= 0x7E; ++lead) {
    for (unsigned trail = 0x21; trail <= 0x7E; ++trail) {
      const auto code_point = lookup(jis0208, (lead - 0x21) * 94 + trail - 0x21);
      samples.push_back({"\x1B$B" + bytes_of({lead, trail}) + "\x1B(B", code_point ? utf8_of(*code_point) : kFFFD});
    }
  }
  expect_all_match(samples, Encoding::iso_2022_jp, "every JIS X 0208 row and cell", 6000u);
}

TEST_F(MultiByteConformance, Big5EveryByteAndPair) {
  const Index big5 = index("big5");
  const auto single = [&](unsigned b) { return b < 0x80 ? utf8_of(b) : kFFFD; };
  std::vector<Sample> samples = pairs(0x81, 0xFE, single, [&](unsigned lead, unsigned second) {
    std::optional<uint32_t> pointer;
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0xA1 && second <= 0xFE)) {
      // Lead 0x87 with 0x45 gives 6 × 157 + 5 = 947. Seconds 0xA1..0xFE subtract 0x62, so 0xA1
      // continues at offset 63.
      pointer = (lead - 0x81) * 157 + second - (second < 0x7F ? 0x40 : 0x62);
    }
    // Four pointers stand for a letter followed by a combining mark.
    if (pointer == 1133u) return utf8_of(0xCA) + utf8_of(0x304);
    if (pointer == 1135u) return utf8_of(0xCA) + utf8_of(0x30C);
    if (pointer == 1164u) return utf8_of(0xEA) + utf8_of(0x304);
    if (pointer == 1166u) return utf8_of(0xEA) + utf8_of(0x30C);
    return expected_pair(lookup(big5, pointer), second);
  });
  expect_all_match(samples, Encoding::big5, "every byte and byte pair", 30000u);
}

TEST_F(MultiByteConformance, EucKrEveryByteAndPair) {
  const Index euc_kr = index("euc-kr");
  const auto single = [&](unsigned b) { return b < 0x80 ? utf8_of(b) : kFFFD; };
  std::vector<Sample> samples = pairs(0x81, 0xFE, single, [&](unsigned lead, unsigned second) {
    std::optional<uint32_t> pointer;
    // Lead 0x81 with 0x41 gives pointer 0. Lead 0xFD with 0xFE gives 124 × 190 + 189 = 23749.
    if (second >= 0x41 && second <= 0xFE) pointer = (lead - 0x81) * 190 + second - 0x41;
    return expected_pair(lookup(euc_kr, pointer), second);
  });
  expect_all_match(samples, Encoding::euc_kr, "every byte and byte pair", 30000u);
}

TEST_F(MultiByteConformance, Gb18030EveryByteAndPairAndFourByteBmpPointer) {
  const Index gb18030 = index("gb18030");
  const Index ranges = index("gb18030-ranges");
  const auto single = [&](unsigned b) {
    if (b < 0x80) return utf8_of(b);
    // Single 0x80 decodes to U+20AC.
    if (b == 0x80) return utf8_of(0x20AC);
    return kFFFD;
  };
  std::vector<Sample> samples = pairs(0x81, 0xFE, single, [&](unsigned lead, unsigned second) {
    // A digit second byte starts a four-byte sequence that is cut off here. The whole pair gives
    // one U+FFFD, without re-reading the digit.
    if (second >= 0x30 && second <= 0x39) return kFFFD;  // the start of a four-byte sequence, cut off
    std::optional<uint32_t> pointer;
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) {
      // Lead 0xA3 with 0xA0 gives 34 × 190 + (0xA0 − 0x41) = 6555.
      pointer = (lead - 0x81) * 190 + second - (second < 0x7F ? 0x40 : 0x41);
    }
    return expected_pair(lookup(gb18030, pointer), second);
  });
  const auto four_bytes = [](uint32_t pointer) {
    // Spreads a pointer over four bytes with ranges 126, 10, 126 and 10. Pointer 0 gives 81 30 81
    // 30, and 189000 gives 90 30 81 30.
    return bytes_of({0x81 + pointer / 12600, 0x30 + pointer / 1260 % 10, 0x81 + pointer / 10 % 126, 0x30 + pointer % 10});
  };
  for (uint32_t pointer = 0; pointer <= 39419; ++pointer) {
    // `upper_bound` then one step back finds the range with the largest start ≤ pointer. This
    // requires the ranges index to hold an entry at pointer 0.
    auto range = ranges.upper_bound(pointer);
    --range;
    // Pointer 7457 is taken from a fixed code point instead of its range.
    const char32_t code_point = pointer == 7457 ? 0xE7C7 : range->second + (pointer - range->first);
    samples.push_back({four_bytes(pointer), utf8_of(code_point)});
  }
  // 39420 lies just past the looped range and must fail. 189000 and 1237575 are the ends of the
  // range above the BMP, U+10000 and U+10FFFF, and 1237576 is past it.
  samples.push_back({four_bytes(39420), kFFFD});
  samples.push_back({four_bytes(189000), utf8_of(0x10000)});
  samples.push_back({four_bytes(1237575), utf8_of(0x10FFFF)});
  samples.push_back({four_bytes(1237576), kFFFD});
  const Tally tally = decode_all(samples, Encoding::gb18030, "every byte, byte pair and four-byte BMP pointer");
  EXPECT_GT(tally.matches, 60000u);
  EXPECT_EQ(tally.mismatches, 0u);
  // GBK shares the gb18030 decoder.
  const Tally gbk = decode_all(samples, Encoding::gbk, "the same samples");
  // Only the match counts are compared, so GBK must decode every sample exactly as gb18030 does,
  // four-byte sequences included.
  EXPECT_EQ(gbk.matches, tally.matches);
}

}  // namespace
}  // namespace vlk::encoding
