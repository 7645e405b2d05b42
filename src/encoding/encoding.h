#pragma once
// The encodings of the WHATWG Encoding Standard and the lookup of their labels.
// Lookup never fails loudly: an unknown label gives std::nullopt.

#include <optional>
#include <string_view>

namespace vlk::encoding {

/// Every encoding the Standard defines, in the Standard's order.
enum class Encoding {
  utf_8,
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_8_i,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  x_mac_cyrillic,
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  utf_16be,
  utf_16le,
  x_user_defined,
};

/// The encoding a label names: ASCII case is ignored and leading and trailing
/// ASCII whitespace (tab, line feed, form feed, carriage return, space) is
/// trimmed. std::nullopt when the label names no encoding.
std::optional<Encoding> encoding_for_label(std::string_view label);

/// The Standard's name of the encoding, e.g. "windows-1252" or "Shift_JIS".
std::string_view encoding_name(Encoding encoding);

/// True for the 28 encodings that map each byte to one code point through a table.
bool is_single_byte(Encoding encoding);

}  // namespace vlk::encoding
