#pragma once
// The legacy multi-byte encodings (GBK, gb18030, Big5, EUC-JP, ISO-2022-JP,
// Shift_JIS, EUC-KR) decoded through ICU's converters, opened at run time.
// Fails with std::nullopt when ICU or the converter is not available.

#include <optional>
#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace vlk::encoding {

/// True for the seven encodings handled here.
bool is_legacy_multi_byte(Encoding encoding);

/// The ICU converter used for `encoding`, e.g. "ibm-943_P15A-2003" for Shift_JIS.
std::string_view icu_converter_name(Encoding encoding);

/// Decodes `bytes` to UTF-8; every byte sequence the converter rejects becomes
/// one U+FFFD. std::nullopt when ICU cannot be loaded or has no such converter.
std::optional<std::string> decode_legacy_multi_byte(std::string_view bytes, Encoding encoding);

}  // namespace vlk::encoding
