#pragma once
// Decoding bytes in one of the Encoding Standard's encodings into UTF-8 text.
// Never fails: malformed input becomes U+FFFD, and the result is always valid UTF-8.

#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace vlk::encoding {

/// Decodes `bytes` as `encoding` without looking for a byte-order mark (a BOM
/// in the input is decoded like any other bytes).
///
/// Every encoding follows the Standard's decoder, including where U+FFFD is
/// emitted and which bytes are read again. For GBK, gb18030, Big5, EUC-JP,
/// ISO-2022-JP, Shift_JIS and EUC-KR the character tables are compiled in,
/// generated from the Standard's own indexes (see legacy_multi_byte.h).
std::string decode(std::string_view bytes, Encoding encoding);

/// The Standard's "decode": a byte-order mark (EF BB BF, FF FE or FE FF) at the
/// start selects UTF-8, UTF-16LE or UTF-16BE and is dropped; otherwise `bytes`
/// are decoded as `fallback`.
std::string decode_with_bom_sniffing(std::string_view bytes, Encoding fallback);

}  // namespace vlk::encoding
