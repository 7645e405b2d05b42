#include "url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace vlk::url {
namespace {

// Bootstring parameters for Punycode (RFC 3492 section 5).
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 0x80;
constexpr char kDelimiter = '-';
constexpr uint32_t kMaxInt = std::numeric_limits<uint32_t>::max();

// RFC 3492 section 6.1.
uint32_t adapt(uint32_t delta, uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// The digit value of a code point, kBase when it is not a digit.
uint32_t digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0') + 26;
  return kBase;
}

char digit_character(uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

bool is_scalar_value(uint32_t code_point) {
  return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

// A Fenwick tree over `size` slots that each hold 0 or 1: counts before a
// slot and finds the slot of the k-th 1, each in O(log size). Decoding uses it
// to place every inserted code point at its final index without moving the
// others; encoding to count the code points below the current one that stand
// before a position.
class SlotCounts {
 public:
  /// All slots 0, or all 1 when `full`.
  SlotCounts(size_t size, bool full) : tree_(size + 1, 0) {
    if (!full) return;
    for (size_t i = 1; i <= size; ++i) tree_[i] = static_cast<uint32_t>(i & (~i + 1));
  }

  /// Adds `change` (+1 or -1) to the slot at `index`.
  void add(size_t index, int change) {
    for (size_t i = index + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += static_cast<uint32_t>(change);
  }

  /// The sum of the slots before `index`.
  uint32_t before(size_t index) const {
    uint32_t sum = 0;
    for (size_t i = index; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

  /// The index of the slot that holds the `rank`-th 1 (counted from 1).
  size_t find(uint32_t rank) const {
    size_t position = 0;
    size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (position + step < tree_.size() && tree_[position + step] < rank) {
        position += step;
        rank -= tree_[position];
      }
    }
    return position;
  }

 private:
  std::vector<uint32_t> tree_;  // 1-based
};

}  // namespace

// Decoding follows RFC 3492 section 6.2, except that the insertions are first
// collected as (index at the time, code point) and then placed from the last
// to the first: the last one lands at its own index, and each earlier one at
// the slot of that rank among those that later insertions left free. The
// basic code points take the slots left at the end, in their order. That is
// O(n log n) where inserting into the growing text was O(n^2).
std::optional<std::u32string> punycode_decode(std::string_view input) {
  // The basic code points are those before the last delimiter, if any.
  const size_t delimiter = input.rfind(kDelimiter);
  size_t in = 0;
  size_t basic_count = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    }
    basic_count = delimiter;
    in = delimiter + 1;
  }
  struct Insertion {
    uint32_t index;
    char32_t code_point;
  };
  std::vector<Insertion> insertions;
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const uint32_t digit = digit_value(input[in++]);
      if (digit >= kBase) return std::nullopt;
      if (digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      const uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<uint32_t>(basic_count + insertions.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMaxInt - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (!is_scalar_value(n)) return std::nullopt;
    insertions.push_back({i, static_cast<char32_t>(n)});
    ++i;
  }

  const size_t length = basic_count + insertions.size();
  std::u32string output(length, U'\0');
  SlotCounts free_slots(length, true);
  for (auto insertion = insertions.rbegin(); insertion != insertions.rend(); ++insertion) {
    const size_t slot = free_slots.find(insertion->index + 1);
    output[slot] = insertion->code_point;
    free_slots.add(slot, -1);
  }
  // Inserted code points are 0x80 or above: the slots still 0 are the free ones.
  size_t slot = 0;
  for (size_t j = 0; j < basic_count; ++j) {
    while (output[slot] != 0) ++slot;
    output[slot++] = static_cast<char32_t>(static_cast<unsigned char>(input[j]));
  }
  return output;
}

// Encoding follows RFC 3492 section 6.3, except that the pass over the whole
// input for each code point is replaced by counting: the code points are
// taken in order of value (then position), and the deltas between two of
// them are the numbers of smaller code points between their positions, read
// from a Fenwick tree of the positions handled so far. The overflow checks
// are the RFC's, on the same sums. O(n log n) where the passes were O(n^2).
std::optional<std::string> punycode_encode(std::u32string_view input) {
  if (input.size() >= kMaxInt) return std::nullopt;
  std::string output;
  SlotCounts smaller(input.size(), false);  // the positions of the code points below n
  std::vector<uint32_t> pending;            // the positions of the others
  for (size_t position = 0; position < input.size(); ++position) {
    if (input[position] < kInitialN) {
      output += static_cast<char>(input[position]);
      smaller.add(position, 1);
    } else {
      pending.push_back(static_cast<uint32_t>(position));
    }
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [input](uint32_t a, uint32_t b) { return input[a] < input[b]; });
  const auto basic_count = static_cast<uint32_t>(output.size());
  if (basic_count > 0) output += kDelimiter;

  uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic_count;
  // delta += the number of smaller code points in [from, to), unless that overflows.
  const auto count_between = [&smaller, &delta](size_t from, size_t to) {
    const uint32_t count = smaller.before(to) - smaller.before(from);
    if (count > kMaxInt - delta) return false;
    delta += count;
    return true;
  };
  for (size_t group = 0; group < pending.size();) {
    const uint32_t m = input[pending[group]];
    size_t group_end = group;
    while (group_end < pending.size() && input[pending[group_end]] == m) ++group_end;
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    size_t from = 0;
    for (size_t j = group; j < group_end; ++j) {
      if (!count_between(from, pending[j])) return std::nullopt;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = threshold(k, bias);
        if (q < t) break;
        output += digit_character(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      output += digit_character(q);
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
      from = pending[j] + 1;
    }
    if (!count_between(from, input.size())) return std::nullopt;
    for (size_t j = group; j < group_end; ++j) smaller.add(pending[j], 1);
    if (++delta == 0) return std::nullopt;
    ++n;
    group = group_end;
  }
  return output;
}

}  // namespace vlk::url
