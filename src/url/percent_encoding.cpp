/*
 * Percent-encodes bytes using a 128-entry table, built at compile time, that holds one bit per
 * EncodeSet for each ASCII byte. in_encode_set reads the bit whose index is the set's enumerator
 * value, and it treats every byte from 0x80 as belonging to every set. Both append_percent_encoded
 * overloads use it to write each byte either as it is or as %XX. percent_decode reverses this only
 * for a '%' followed by two hex digits and leaves every other byte unchanged.
 */
#include "url/percent_encoding.h"

#include <array>

namespace vlk::url {
namespace {

// Entry i lists the printable bytes that the set with enumerator value i adds to the C0 controls
// and DEL, so the order must follow EncodeSet; the seven sets fit in the eight bits of a table
// entry.
constexpr std::array<std::string_view, 7> kExtraBytes = {
    "",                          // c0_control
    " \"<>`",                    // fragment
    " \"#<>",                    // query
    " \"#<>'",                   // special_query
    " \"#<>?^`{}",               // path
    " \"#<>?^`{}/:;=@[\\]|",     // userinfo
    " \"#<>?^`{}/:;=@[\\]|$%&+,",  // component
};

// One bit per EncodeSet for each ASCII byte, computed once.
constexpr std::array<unsigned char, 128> make_table() {
  std::array<unsigned char, 128> table{};
  for (size_t set = 0; set < kExtraBytes.size(); ++set) {
    // Every set gets 0x00 to 0x1F and 0x7F.
    for (unsigned byte = 0; byte < 0x20; ++byte) table[byte] |= 1u << set;
    table[0x7F] |= 1u << set;
    for (char c : kExtraBytes[set]) table[static_cast<unsigned char>(c)] |= 1u << set;
  }
  return table;
}

constexpr std::array<unsigned char, 128> kTable = make_table();

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // The table stops at 0x7F, so bytes from 0x80 are encoded in every set. For example '`' (0x60)
  // is in fragment (bit 1) and path, but not in query.
  if (byte >= 0x80) return true;
  return (kTable[byte] >> static_cast<unsigned>(set)) & 1u;
}

void append_percent_encoded(std::string& output, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    output.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  output.push_back('%');
  // For example 0xE9 becomes "%E9": 0xE9 >> 4 is 14, giving 'E', and 0xE9 & 0xF is 9.
  output.push_back(kHex[byte >> 4]);
  output.push_back(kHex[byte & 0xF]);
}

void append_percent_encoded(std::string& output, std::string_view text, EncodeSet set) {
  for (char c : text) append_percent_encoded(output, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view text) {
  std::string output;
  output.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it; otherwise, as in "%zz" or a trailing "%4", it is copied
    // unchanged. "%41b" gives "Ab".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit_value(text[i + 1]);
      int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        output.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    output.push_back(text[i]);
  }
  return output;
}

}  // namespace vlk::url
