#pragma once
// The legacy multi-byte encodings (GBK, gb18030, Big5, EUC-JP, ISO-2022-JP,
// Shift_JIS, EUC-KR). The byte structure, and so where U+FFFD appears and
// which bytes are read again, follows the Encoding Standard's decoders
// exactly; the code point of a complete character is looked up in tables
// generated from the Standard's index files (multi_byte_tables.inc,
// gb18030_ranges.inc; see generate_tables.py). The tables are constant data:
// nothing is loaded or set up before the first decode.
// Never fails: a character with no code point becomes U+FFFD.

#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace vlk::encoding {

/// True for the seven encodings handled here.
bool is_legacy_multi_byte(Encoding encoding);

/// Decodes `bytes` (one of the seven encodings above) to UTF-8.
std::string decode_legacy_multi_byte(std::string_view bytes, Encoding encoding);

}  // namespace vlk::encoding
