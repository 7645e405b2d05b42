#include "url/normalization.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "url/code_point_runs.h"

namespace vlk::url {
namespace {

struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "url/normalization_tables.inc"

constexpr unsigned kCombiningClassBits = 8;
constexpr unsigned kDecompositionLengthBits = 3;

// Hangul syllables: 19 leading consonants x 21 vowels x 28 trailing
// consonants (the first of which is "none").
constexpr char32_t kHangulBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161, kTrailBase = 0x11A7;
constexpr char32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
constexpr char32_t kHangulCount = kLeadCount * kVowelCount * kTrailCount;

void append_decomposition(std::u32string& out, char32_t code_point) {
  if (code_point >= kHangulBase && code_point < kHangulBase + kHangulCount) {
    const char32_t index = code_point - kHangulBase;
    out += kLeadBase + index / (kVowelCount * kTrailCount);
    out += kVowelBase + index % (kVowelCount * kTrailCount) / kTrailCount;
    if (index % kTrailCount != 0) out += kTrailBase + index % kTrailCount;
    return;
  }
  const uint32_t key = static_cast<uint32_t>(code_point) << kDecompositionLengthBits;
  const uint32_t* found = std::lower_bound(std::begin(kDecompositionKeys), std::end(kDecompositionKeys), key);
  if (found == std::end(kDecompositionKeys) || (*found >> kDecompositionLengthBits) != code_point) {
    out += code_point;
    return;
  }
  const size_t entry = static_cast<size_t>(found - std::begin(kDecompositionKeys));
  const uint32_t length = *found & ((1u << kDecompositionLengthBits) - 1);
  out.append(kDecompositionPool + kDecompositionOffsets[entry], length);
}

// The primary composite of a pair, or 0 when there is none.
char32_t compose_pair(char32_t first, char32_t second) {
  if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
      second < kVowelBase + kVowelCount) {
    return kHangulBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
  }
  if (first >= kHangulBase && first < kHangulBase + kHangulCount && (first - kHangulBase) % kTrailCount == 0 &&
      second > kTrailBase && second < kTrailBase + kTrailCount) {
    return first + (second - kTrailBase);
  }
  const auto* found = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), Composition{first, second, 0},
                                       [](const Composition& a, const Composition& b) {
                                         return a.first != b.first ? a.first < b.first : a.second < b.second;
                                       });
  if (found == std::end(kCompositions) || found->first != first || found->second != second) return 0;
  return found->composite;
}

// Puts `count` non-starters in the order of their combining classes, keeping
// the order of equal classes (a counting sort: linear however long the run).
void sort_by_combining_class(char32_t* marks, size_t count) {
  std::array<size_t, 257> next{};
  for (size_t i = 0; i < count; ++i) ++next[canonical_combining_class(marks[i]) + 1];
  for (size_t i = 1; i < next.size(); ++i) next[i] += next[i - 1];
  std::u32string sorted(count, U'\0');
  for (size_t i = 0; i < count; ++i) sorted[next[canonical_combining_class(marks[i])]++] = marks[i];
  std::copy(sorted.begin(), sorted.end(), marks);
}

void order_canonically(std::u32string& text) {
  for (size_t i = 0; i < text.size();) {
    if (canonical_combining_class(text[i]) == 0) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && canonical_combining_class(text[i]) != 0) ++i;
    if (i - start > 1) sort_by_combining_class(text.data() + start, i - start);
  }
}

// Canonical composition of a decomposed, canonically ordered text: each
// character joins the last starter unless a character between them blocks it
// (one of class 0, or of a class not lower than its own).
std::u32string compose(const std::u32string& decomposed) {
  std::u32string out;
  out.reserve(decomposed.size());
  size_t starter = std::u32string::npos;
  uint8_t last_class = 0;
  for (const char32_t code_point : decomposed) {
    const uint8_t combining_class = canonical_combining_class(code_point);
    if (starter != std::u32string::npos) {
      const bool adjacent = starter + 1 == out.size();
      if (adjacent || (last_class != 0 && last_class < combining_class)) {
        if (const char32_t composite = compose_pair(out[starter], code_point); composite != 0) {
          out[starter] = composite;
          continue;
        }
      }
    }
    if (combining_class == 0) starter = out.size();
    out += code_point;
    last_class = combining_class;
  }
  return out;
}

bool quick_check_is_not_yes(char32_t code_point) {
  const auto* found = std::upper_bound(std::begin(kNfcQuickCheckNotYes), std::end(kNfcQuickCheckNotYes), code_point,
                                       [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return found != std::begin(kNfcQuickCheckNotYes) && code_point <= (found - 1)->last;
}

// True when the quick check alone shows `text` to be in NFC: every character
// is NFC_Quick_Check=Yes and the combining classes are in canonical order.
bool passes_quick_check(std::u32string_view text) {
  uint8_t last_class = 0;
  for (const char32_t code_point : text) {
    if (code_point < 0x300) {  // nothing below U+0300 combines or has a class
      last_class = 0;
      continue;
    }
    const uint8_t combining_class = canonical_combining_class(code_point);
    if (combining_class != 0 && last_class > combining_class) return false;
    if (quick_check_is_not_yes(code_point)) return false;
    last_class = combining_class;
  }
  return true;
}

}  // namespace

uint8_t canonical_combining_class(char32_t code_point) {
  return static_cast<uint8_t>(run_value(kCombiningClassRuns, code_point, kCombiningClassBits));
}

std::u32string to_nfc(std::u32string_view text) {
  if (passes_quick_check(text)) return std::u32string(text);
  std::u32string decomposed;
  decomposed.reserve(text.size() + 8);
  for (const char32_t code_point : text) append_decomposition(decomposed, code_point);
  order_canonically(decomposed);
  return compose(decomposed);
}

bool is_nfc(std::u32string_view text) { return passes_quick_check(text) || to_nfc(text) == text; }

}  // namespace vlk::url
