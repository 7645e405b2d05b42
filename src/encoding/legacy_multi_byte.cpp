#include "encoding/legacy_multi_byte.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "encoding/utf8_output.h"

namespace vlk::encoding {
namespace {

struct Gb18030Range {
  uint32_t pointer;
  char32_t code_point;
};

#include "encoding/gb18030_ranges.inc"

#include "encoding/multi_byte_tables.inc"

// The code point of `pointer` in an index table that starts at `first_pointer`.
template <size_t size>
std::optional<char32_t> index_code_point(const char16_t (&table)[size], uint32_t first_pointer, uint32_t pointer) {
  if (pointer < first_pointer || pointer - first_pointer >= size) return std::nullopt;
  const char16_t value = table[pointer - first_pointer];
  if (value == 0) return std::nullopt;
  return value;
}

std::optional<char32_t> jis0208_code_point(uint32_t pointer) {
  return index_code_point(kJis0208, kJis0208FirstPointer, pointer);
}

std::optional<char32_t> jis0212_code_point(uint32_t pointer) {
  return index_code_point(kJis0212, kJis0212FirstPointer, pointer);
}

// Big5's table holds the low 16 bits; its characters beyond U+FFFF are all in plane 2.
std::optional<char32_t> big5_code_point(uint32_t pointer) {
  auto code_point = index_code_point(kBig5, kBig5FirstPointer, pointer);
  if (!code_point) return std::nullopt;
  const uint32_t offset = pointer - kBig5FirstPointer;
  if (kBig5Plane2[offset / 32] & (uint32_t{1} << (offset % 32))) *code_point += 0x20000;
  return code_point;
}

// The gb18030, EUC-JP and ISO-2022-JP decoders below walk the input with an
// index `i`; `i == size` stands for the end of the input, which is processed
// once like a byte. Where the Standard puts bytes back into the input, they
// are always the most recently read ones, so the decoders step `i` back instead.

bool is_ascii(uint32_t byte) { return byte < 0x80; }
bool in_range(uint32_t byte, uint32_t low, uint32_t high) { return byte >= low && byte <= high; }

// Ends a lead byte and its trail byte `trail`: writes the pair's character, or
// U+FFFD when it has none. Returns how many bytes to step over: the trail
// byte, except an ASCII trail byte of a pair without a character, which is
// then read again on its own.
size_t write_pair_result(std::string& out, std::optional<char32_t> code_point, uint32_t trail) {
  if (code_point) {
    append_utf8(out, *code_point);
    return 1;
  }
  append_utf8(out, kReplacementCharacter);
  return is_ascii(trail) ? 0 : 1;
}

// The code point of a four-byte gb18030 pointer, from the ranges index.
std::optional<char32_t> gb18030_ranges_code_point(uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  if (pointer == 7457) return 0xE7C7;
  const auto* after = std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), pointer,
                                       [](uint32_t value, const Gb18030Range& range) { return value < range.pointer; });
  const auto& range = *(after - 1);  // the first range starts at pointer 0
  return range.code_point + (pointer - range.pointer);
}

std::string decode_gb18030(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  uint32_t first = 0, second = 0, third = 0;
  for (size_t i = 0; i <= bytes.size();) {
    if (i == bytes.size()) {
      if (first != 0 || second != 0 || third != 0) append_utf8(out, kReplacementCharacter);
      break;
    }
    const uint32_t byte = static_cast<uint8_t>(bytes[i]);
    if (third != 0) {
      if (!in_range(byte, 0x30, 0x39)) {
        // second, third and this byte are read again.
        first = second = third = 0;
        append_utf8(out, kReplacementCharacter);
        i -= 2;
        continue;
      }
      const uint32_t pointer =
          (first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) + (third - 0x81) * 10 + byte - 0x30;
      first = second = third = 0;
      ++i;
      append_utf8(out, gb18030_ranges_code_point(pointer).value_or(kReplacementCharacter));
      continue;
    }
    if (second != 0) {
      if (in_range(byte, 0x81, 0xFE)) {
        third = byte;
        ++i;
        continue;
      }
      // second and this byte are read again.
      first = second = 0;
      append_utf8(out, kReplacementCharacter);
      i -= 1;
      continue;
    }
    if (first != 0) {
      if (in_range(byte, 0x30, 0x39)) {
        second = byte;
        ++i;
        continue;
      }
      const uint32_t lead = first;
      first = 0;
      std::optional<char32_t> code_point;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
        const uint32_t pointer = (lead - 0x81) * 190 + byte - (byte < 0x7F ? 0x40 : 0x41);
        code_point = index_code_point(kGb18030, kGb18030FirstPointer, pointer);
      }
      i += write_pair_result(out, code_point, byte);
      continue;
    }
    ++i;
    if (is_ascii(byte)) {
      append_utf8(out, byte);
    } else if (byte == 0x80) {
      append_utf8(out, 0x20AC);
    } else if (in_range(byte, 0x81, 0xFE)) {
      first = byte;
    } else {
      append_utf8(out, kReplacementCharacter);
    }
  }
  return out;
}

// Big5, EUC-KR and Shift_JIS share this loop: a character is one byte on its
// own, or a lead byte and one trail byte. The three differ only in
//   is_lead(byte): whether the byte starts a pair;
//   single(byte): the code point of a byte on its own (none: U+FFFD);
//   write_pair(out, lead, trail): appends the pair's character(s), false when
//   the pair has none (Big5 writes two code points for four of its pairs).
template <typename IsLead, typename Single, typename WritePair>
std::string decode_lead_and_trail(std::string_view bytes, IsLead is_lead, Single single, WritePair write_pair) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  uint32_t lead = 0;
  for (size_t i = 0; i < bytes.size();) {
    const uint32_t byte = static_cast<uint8_t>(bytes[i]);
    if (lead != 0) {
      const uint32_t pair_lead = lead;
      lead = 0;
      if (write_pair(out, pair_lead, byte)) {
        ++i;
      } else {
        i += write_pair_result(out, std::nullopt, byte);
      }
      continue;
    }
    ++i;
    if (is_lead(byte)) {
      lead = byte;
    } else {
      append_utf8(out, single(byte).value_or(kReplacementCharacter));
    }
  }
  if (lead != 0) append_utf8(out, kReplacementCharacter);
  return out;
}

std::optional<char32_t> ascii_only(uint32_t byte) {
  if (is_ascii(byte)) return byte;
  return std::nullopt;
}

std::string decode_big5(std::string_view bytes) {
  const auto is_lead = [](uint32_t byte) { return in_range(byte, 0x81, 0xFE); };
  const auto write_pair = [](std::string& out, uint32_t lead, uint32_t trail) {
    if (!in_range(trail, 0x40, 0x7E) && !in_range(trail, 0xA1, 0xFE)) return false;
    const uint32_t pointer = (lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62));
    // Four pointers stand for a letter followed by a combining mark.
    const char32_t letter = pointer == 1133 || pointer == 1135 ? 0xCA : pointer == 1164 || pointer == 1166 ? 0xEA : 0;
    if (letter != 0) {
      append_utf8(out, letter);
      append_utf8(out, pointer == 1133 || pointer == 1164 ? 0x304 : 0x30C);
      return true;
    }
    const auto code_point = big5_code_point(pointer);
    if (!code_point) return false;
    append_utf8(out, *code_point);
    return true;
  };
  return decode_lead_and_trail(bytes, is_lead, ascii_only, write_pair);
}

std::string decode_euc_kr(std::string_view bytes) {
  const auto is_lead = [](uint32_t byte) { return in_range(byte, 0x81, 0xFE); };
  const auto write_pair = [](std::string& out, uint32_t lead, uint32_t trail) {
    if (!in_range(trail, 0x41, 0xFE)) return false;
    const auto code_point = index_code_point(kEucKr, kEucKrFirstPointer, (lead - 0x81) * 190 + trail - 0x41);
    if (!code_point) return false;
    append_utf8(out, *code_point);
    return true;
  };
  return decode_lead_and_trail(bytes, is_lead, ascii_only, write_pair);
}

std::string decode_euc_jp(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  uint32_t lead = 0;
  bool jis0212 = false;
  for (size_t i = 0; i <= bytes.size();) {
    if (i == bytes.size()) {
      if (lead != 0) append_utf8(out, kReplacementCharacter);
      break;
    }
    const uint32_t byte = static_cast<uint8_t>(bytes[i]);
    if (lead == 0x8E && in_range(byte, 0xA1, 0xDF)) {
      lead = 0;
      append_utf8(out, 0xFF61 - 0xA1 + byte);
      ++i;
      continue;
    }
    if (lead == 0x8F && in_range(byte, 0xA1, 0xFE)) {
      jis0212 = true;
      lead = byte;
      ++i;
      continue;
    }
    if (lead != 0) {
      const uint32_t row = lead;
      lead = 0;
      std::optional<char32_t> code_point;
      if (in_range(row, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE)) {
        const uint32_t pointer = (row - 0xA1) * 94 + byte - 0xA1;
        code_point = jis0212 ? jis0212_code_point(pointer) : jis0208_code_point(pointer);
      }
      jis0212 = false;
      i += write_pair_result(out, code_point, byte);
      continue;
    }
    ++i;
    if (is_ascii(byte)) {
      append_utf8(out, byte);
    } else if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE)) {
      lead = byte;
    } else {
      append_utf8(out, kReplacementCharacter);
    }
  }
  return out;
}

std::string decode_shift_jis(std::string_view bytes) {
  const auto is_lead = [](uint32_t byte) { return in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC); };
  const auto single = [](uint32_t byte) -> std::optional<char32_t> {
    if (is_ascii(byte) || byte == 0x80) return byte;
    if (in_range(byte, 0xA1, 0xDF)) return 0xFF61 - 0xA1 + byte;
    return std::nullopt;
  };
  const auto write_pair = [](std::string& out, uint32_t lead, uint32_t trail) {
    if (!in_range(trail, 0x40, 0x7E) && !in_range(trail, 0x80, 0xFC)) return false;
    const uint32_t pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
    // The user-defined rows map straight to the private use area.
    std::optional<char32_t> code_point;
    if (in_range(pointer, 8836, 10715)) {
      code_point = 0xE000 - 8836 + pointer;
    } else {
      code_point = jis0208_code_point(pointer);
    }
    if (!code_point) return false;
    append_utf8(out, *code_point);
    return true;
  };
  return decode_lead_and_trail(bytes, is_lead, single, write_pair);
}

std::string decode_iso_2022_jp(std::string_view bytes) {
  enum class State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  State state = State::ascii;
  State output_state = State::ascii;
  uint32_t lead = 0;
  // Set after an escape sequence, cleared by any output: two escape sequences
  // in a row are an error.
  bool output_flag = false;

  for (size_t i = 0; i <= bytes.size();) {
    const bool at_end = i == bytes.size();
    const uint32_t byte = at_end ? 0 : static_cast<uint8_t>(bytes[i]);
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::lead_byte:
        if (at_end) return out;
        ++i;
        if (byte == 0x1B) {
          state = State::escape_start;
          break;
        }
        output_flag = false;
        if (state == State::ascii && is_ascii(byte) && byte != 0x0E && byte != 0x0F) {
          append_utf8(out, byte);
        } else if (state == State::roman && is_ascii(byte) && byte != 0x0E && byte != 0x0F) {
          append_utf8(out, byte == 0x5C ? 0xA5 : byte == 0x7E ? 0x203E : byte);
        } else if (state == State::katakana && in_range(byte, 0x21, 0x5F)) {
          append_utf8(out, 0xFF61 - 0x21 + byte);
        } else if (state == State::lead_byte && in_range(byte, 0x21, 0x7E)) {
          lead = byte;
          state = State::trail_byte;
        } else {
          append_utf8(out, kReplacementCharacter);
        }
        break;

      case State::trail_byte:
        if (at_end) {
          // The end is read again in the lead byte state, which ends decoding.
          state = State::lead_byte;
          append_utf8(out, kReplacementCharacter);
          break;
        }
        ++i;
        if (byte == 0x1B) {
          state = State::escape_start;
          append_utf8(out, kReplacementCharacter);
          break;
        }
        state = State::lead_byte;
        if (in_range(byte, 0x21, 0x7E)) {
          append_utf8(out, jis0208_code_point((lead - 0x21) * 94 + byte - 0x21).value_or(kReplacementCharacter));
        } else {
          append_utf8(out, kReplacementCharacter);
        }
        break;

      case State::escape_start:
        if (!at_end && (byte == 0x24 || byte == 0x28)) {
          lead = byte;
          state = State::escape;
          ++i;
          break;
        }
        // This byte (or the end) is read again in the output state.
        output_flag = false;
        state = output_state;
        append_utf8(out, kReplacementCharacter);
        break;

      case State::escape: {
        const uint32_t escape_lead = lead;
        lead = 0;
        std::optional<State> chosen;
        if (!at_end) {
          if (escape_lead == 0x28 && byte == 0x42) chosen = State::ascii;
          if (escape_lead == 0x28 && byte == 0x4A) chosen = State::roman;
          if (escape_lead == 0x28 && byte == 0x49) chosen = State::katakana;
          if (escape_lead == 0x24 && (byte == 0x40 || byte == 0x42)) chosen = State::lead_byte;
        }
        if (chosen) {
          ++i;
          state = output_state = *chosen;
          const bool previous_output_flag = output_flag;
          output_flag = true;
          if (previous_output_flag) append_utf8(out, kReplacementCharacter);
          break;
        }
        // The escape's second byte and this byte (or the end) are read again.
        i -= 1;
        output_flag = false;
        state = output_state;
        append_utf8(out, kReplacementCharacter);
        break;
      }
    }
  }
  return out;
}

}  // namespace

bool is_legacy_multi_byte(Encoding encoding) {
  return encoding >= Encoding::gbk && encoding <= Encoding::euc_kr;
}

std::string decode_legacy_multi_byte(std::string_view bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::gbk:
    case Encoding::gb18030:
      return decode_gb18030(bytes);
    case Encoding::big5:
      return decode_big5(bytes);
    case Encoding::euc_jp:
      return decode_euc_jp(bytes);
    case Encoding::iso_2022_jp:
      return decode_iso_2022_jp(bytes);
    case Encoding::shift_jis:
      return decode_shift_jis(bytes);
    case Encoding::euc_kr:
      return decode_euc_kr(bytes);
    default:
      return {};
  }
}

}  // namespace vlk::encoding
