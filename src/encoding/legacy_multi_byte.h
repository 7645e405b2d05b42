#pragma once
// The legacy multi-byte encodings (GBK, gb18030, Big5, EUC-JP, ISO-2022-JP,
// Shift_JIS, EUC-KR). The byte structure, and so where U+FFFD appears and
// which bytes are read again, follows the Encoding Standard's decoders
// exactly; the mapping of a complete character to its code point is asked of
// ICU's converters, opened at run time (see icu_code_points.h), except for the
// Big5 and gb18030 characters where ICU 72's tables differ from the Standard's
// indexes (legacy_overrides.inc). Another ICU version may differ elsewhere;
// tests/encoding compares every byte pair with the indexes.
// Never fails: without ICU every non-ASCII character becomes U+FFFD.

#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace vlk::encoding {

/// True for the seven encodings handled here.
bool is_legacy_multi_byte(Encoding encoding);

/// The ICU converter that maps characters for `encoding`, e.g. "ibm-943_P15A-2003"
/// for Shift_JIS; "" for other encodings.
const char* icu_converter_name(Encoding encoding);

/// True when ICU and the converter for `encoding` can be opened here.
bool legacy_mappings_available(Encoding encoding);

/// Decodes `bytes` (one of the seven encodings above) to UTF-8.
std::string decode_legacy_multi_byte(std::string_view bytes, Encoding encoding);

}  // namespace vlk::encoding
