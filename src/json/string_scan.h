#pragma once
// Block scans over JSON string text, 16 or 64 bytes at a time: SSE2 where the
// target has it, portable 64-bit word arithmetic (SWAR) elsewhere; both give
// the same answers. The caller guarantees the bytes read are readable; these
// functions never fail. Defining VLK_JSON_SCAN_PORTABLE selects the word
// arithmetic everywhere (to test it on a machine with SSE2).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(VLK_JSON_SCAN_PORTABLE)
#include <emmintrin.h>
#define VLK_JSON_SCAN_SSE2 1
#endif

namespace vlk::json::scan {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

/// True for the bytes that end a run of raw string text: a double quote, a
/// backslash or a control character (below 0x20).
constexpr bool is_string_special(unsigned char byte) { return byte == '"' || byte == '\\' || byte < 0x20; }

#if !defined(VLK_JSON_SCAN_SSE2)
/// For one little-endian word: the top bit of each byte set where the byte is
/// special, exact for the lowest flagged byte (bytes above it may be flagged
/// falsely, by a borrow).
inline uint64_t special_flags(uint64_t word) {
  uint64_t quote = word ^ (kOnes * '"');
  uint64_t backslash = word ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word)) &
         kHighBits;
}

/// The top bit of each byte set exactly where the byte equals `byte`.
inline uint64_t equal_flags(uint64_t word, unsigned char byte) {
  uint64_t difference = word ^ (kOnes * byte);
  uint64_t nonzero = ((difference & ~kHighBits) + ~kHighBits) | difference;
  return ~nonzero & kHighBits;
}

/// The top bits of the eight bytes of `flags` (others clear) as eight bits.
inline uint64_t gather_top_bits(uint64_t flags) { return ((flags >> 7) * 0x0102040810204080ULL) >> 56; }

inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}
#endif

/// The offset of the first special byte among the 16 at `p`, or 16. ORs into
/// `high_bits` a non-zero value when a byte before that offset is 0x80 or
/// above (text with none is ASCII and needs no UTF-8 check).
inline unsigned find_special_16(const char* p, uint64_t& high_bits) {
#if defined(VLK_JSON_SCAN_SSE2)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
  if (special == 0) {
    high_bits |= high;
    return 16;
  }
  const auto offset = static_cast<unsigned>(std::countr_zero(special));
  high_bits |= high & ((1u << offset) - 1);
  return offset;
#else
  for (unsigned half = 0; half < 16; half += 8) {
    const uint64_t word = load_word(p + half);
    const uint64_t flags = special_flags(word);
    if (flags != 0) {
      // Only the bytes before the flagged one count (its own top bit is
      // excluded by the mask, its lower bits do not matter).
      high_bits |= word & ((flags & (0 - flags)) - 1) & kHighBits;
      return half + static_cast<unsigned>(std::countr_zero(flags) / 8);
    }
    high_bits |= word & kHighBits;
  }
  return 16;
#endif
}

/// Bit k of `specials` set where byte k of the 64 at `p` is special (see
/// is_string_special), bit k of `high` where it is 0x80 or above.
inline void find_specials_64(const char* p, uint64_t& specials, uint64_t& high) {
  specials = 0;
  high = 0;
#if defined(VLK_JSON_SCAN_SSE2)
  for (unsigned block = 0; block < 64; block += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + block));
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i special = _mm_or_si128(_mm_or_si128(quote, backslash), control);
    specials |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(special))) << block;
    high |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << block;
  }
#else
  for (unsigned word = 0; word < 64; word += 8) {
    const uint64_t bytes = load_word(p + word);
    const uint64_t flags =
        equal_flags(bytes, '"') | equal_flags(bytes, '\\') | equal_flags(bytes & (kOnes * 0xE0), 0);
    specials |= gather_top_bits(flags) << word;
    high |= gather_top_bits(bytes & kHighBits) << word;
  }
#endif
}

/// Bit k of `quotes` / `backslashes` set where byte k of the 64 at `p` is a
/// double quote / a backslash.
inline void find_quotes_and_backslashes_64(const char* p, uint64_t& quotes, uint64_t& backslashes) {
  quotes = 0;
  backslashes = 0;
#if defined(VLK_JSON_SCAN_SSE2)
  for (unsigned block = 0; block < 64; block += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + block));
    quotes |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))))
              << block;
    backslashes |=
        static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))))
        << block;
  }
#else
  for (unsigned word = 0; word < 64; word += 8) {
    const uint64_t bytes = load_word(p + word);
    quotes |= gather_top_bits(equal_flags(bytes, '"')) << word;
    backslashes |= gather_top_bits(equal_flags(bytes, '\\')) << word;
  }
#endif
}

/// Given the backslashes of a 64-byte block, the bytes escaped by them: those
/// right after a run of backslashes of odd length. `escaped_carry` carries
/// from block to block (bit 0: the first byte of the next block is escaped);
/// it starts at 0.
inline uint64_t escaped_bytes(uint64_t backslashes, uint64_t& escaped_carry) {
  constexpr uint64_t kEvenBits = 0x5555555555555555ULL;
  backslashes &= ~escaped_carry;  // an escaped backslash escapes nothing
  const uint64_t follows_escape = (backslashes << 1) | escaped_carry;
  // Runs starting on an odd bit, added to the backslashes, carry past the run's
  // end; the bits that carry flips tell, for each run, the parity of its start.
  const uint64_t odd_starts = backslashes & ~kEvenBits & ~follows_escape;
  uint64_t even_started_runs;
  escaped_carry = __builtin_add_overflow(odd_starts, backslashes, &even_started_runs) ? 1 : 0;
  const uint64_t invert = even_started_runs << 1;
  return (kEvenBits ^ invert) & follows_escape;
}

}  // namespace vlk::json::scan
