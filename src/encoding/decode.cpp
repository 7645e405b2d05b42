#include "encoding/decode.h"

#include <cstdint>

#include "base/utf8.h"
#include "encoding/legacy_multi_byte.h"
#include "encoding/utf8_output.h"

namespace vlk::encoding {
namespace {

struct SingleByteEntry {
  Encoding encoding;
  char16_t upper_half[128];  // code points of the bytes 0x80..0xFF
};

#include "encoding/single_byte_tables.inc"

static_assert(std::size(kSingleByteTables) ==
              static_cast<size_t>(Encoding::x_mac_cyrillic) - static_cast<size_t>(Encoding::ibm866) + 1);

constexpr bool single_byte_tables_follow_enum_order() {
  for (size_t i = 0; i < std::size(kSingleByteTables); ++i) {
    if (static_cast<size_t>(kSingleByteTables[i].encoding) != static_cast<size_t>(Encoding::ibm866) + i) return false;
  }
  return true;
}
static_assert(single_byte_tables_follow_enum_order());

std::string decode_single_byte(std::string_view bytes, Encoding encoding) {
  const char16_t* upper_half =
      kSingleByteTables[static_cast<size_t>(encoding) - static_cast<size_t>(Encoding::ibm866)].upper_half;
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    append_utf8(out, byte < 0x80 ? byte : upper_half[byte - 0x80]);
  }
  return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    append_utf8(out, byte < 0x80 ? byte : 0xF780 + byte - 0x80);
  }
  return out;
}

// The Standard's UTF-8 decoder. A byte that cannot continue the current
// sequence ends it with one U+FFFD and is then read again on its own, which
// gives one U+FFFD per maximal subpart of an ill-formed sequence.
std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  uint32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  uint8_t lower_boundary = 0x80;
  uint8_t upper_boundary = 0xBF;
  size_t sequence_start = 0;

  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes_needed == 0) {
      // Well-formed stretches are copied unchanged.
      const size_t valid = utf8::valid_prefix_length(bytes.substr(i));
      out.append(bytes.data() + i, valid);
      i += valid;
      if (i == bytes.size()) break;

      const auto byte = static_cast<uint8_t>(bytes[i]);
      sequence_start = i;
      ++i;
      if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x07;
      } else {
        append_utf8(out, kReplacementCharacter);
      }
      continue;
    }

    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte < lower_boundary || byte > upper_boundary) {
      // The byte is not consumed: it starts afresh on the next turn.
      code_point = 0;
      bytes_needed = bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      append_utf8(out, kReplacementCharacter);
      continue;
    }
    ++i;
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      // Not reached while the prefix check above accepts every well-formed
      // sequence; kept so the decoder stands on its own.
      out.append(bytes.data() + sequence_start, i - sequence_start);
      code_point = 0;
      bytes_needed = bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) append_utf8(out, kReplacementCharacter);
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  uint32_t lead_surrogate = 0;  // 0: none pending
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<uint8_t>(bytes[i]);
    const auto second = static_cast<uint8_t>(bytes[i + 1]);
    const uint32_t code_unit = big_endian ? (first << 8) | second : (second << 8) | first;

    if (lead_surrogate != 0) {
      const uint32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (code_unit >= 0xDC00 && code_unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (code_unit - 0xDC00));
        continue;
      }
      // A lead surrogate without its trail: one U+FFFD, then this unit on its own.
      append_utf8(out, kReplacementCharacter);
    }
    if (code_unit >= 0xD800 && code_unit <= 0xDBFF) {
      lead_surrogate = code_unit;
    } else if (code_unit >= 0xDC00 && code_unit <= 0xDFFF) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, code_unit);
    }
  }
  // An odd final byte and a pending lead surrogate together give a single U+FFFD.
  if (i < bytes.size() || lead_surrogate != 0) append_utf8(out, kReplacementCharacter);
  return out;
}

}  // namespace

std::string decode(std::string_view bytes, Encoding encoding) {
  if (is_single_byte(encoding)) return decode_single_byte(bytes, encoding);
  switch (encoding) {
    case Encoding::utf_16be:
      return decode_utf16(bytes, /*big_endian=*/true);
    case Encoding::utf_16le:
      return decode_utf16(bytes, /*big_endian=*/false);
    case Encoding::x_user_defined:
      return decode_x_user_defined(bytes);
    case Encoding::replacement:
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::utf_8:
      return decode_utf8(bytes);
    default:
      break;
  }
  return decode_legacy_multi_byte(bytes, encoding);
}

std::string decode_with_bom_sniffing(std::string_view bytes, Encoding fallback) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), /*big_endian=*/false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), /*big_endian=*/true);
  return decode(bytes, fallback);
}

}  // namespace vlk::encoding
