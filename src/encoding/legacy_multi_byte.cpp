#include "encoding/legacy_multi_byte.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>
#include <vector>

#include "encoding/utf8_output.h"
#include "platform/icu_library.h"

namespace vlk::encoding {
namespace {

// The converter functions of ICU, bound once; `available` is false when ICU
// or one of the functions could not be found.
struct IcuConverterFunctions {
  decltype(&::ucnv_open) open = nullptr;
  decltype(&::ucnv_close) close = nullptr;
  decltype(&::ucnv_toUnicode) to_unicode = nullptr;
  decltype(&::ucnv_setToUCallBack) set_to_unicode_callback = nullptr;
  decltype(&::ucnv_cbToUWriteUChars) write_to_unicode = nullptr;
  bool available = false;
};

const IcuConverterFunctions& icu_functions() {
  static const IcuConverterFunctions functions = [] {
    IcuConverterFunctions bound;
    bound.available = platform::bind_icu(bound.open, "ucnv_open").ok() &&
                      platform::bind_icu(bound.close, "ucnv_close").ok() &&
                      platform::bind_icu(bound.to_unicode, "ucnv_toUnicode").ok() &&
                      platform::bind_icu(bound.set_to_unicode_callback, "ucnv_setToUCallBack").ok() &&
                      platform::bind_icu(bound.write_to_unicode, "ucnv_cbToUWriteUChars").ok();
    return bound;
  }();
  return functions;
}

// Writes one U+FFFD for each sequence the converter rejects. ICU's own
// substitution would write U+001A for some converters (Shift_JIS, EUC-JP).
void write_replacement_character(const void* context, UConverterToUnicodeArgs* arguments, const char*,
                                 int32_t, UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  const auto* functions = static_cast<const IcuConverterFunctions*>(context);
  *error = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  functions->write_to_unicode(arguments, &replacement, 1, 0, error);
}

// UTF-16 from ICU to UTF-8; an unpaired surrogate (not expected from these
// converters) becomes U+FFFD so the output stays valid.
void append_utf16_as_utf8(std::string& out, const UChar* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, unit);
    }
  }
}

}  // namespace

bool is_legacy_multi_byte(Encoding encoding) {
  return encoding >= Encoding::gbk && encoding <= Encoding::euc_kr;
}

std::string_view icu_converter_name(Encoding encoding) {
  switch (encoding) {
    // The Standard's GBK decoder is its gb18030 decoder.
    case Encoding::gbk:
    case Encoding::gb18030:
      return "gb18030";
    // The Standard's Big5 includes the Hong Kong supplementary characters.
    case Encoding::big5:
      return "ibm-1375_P100-2008";
    case Encoding::euc_jp:
      return "euc-jp-2007";
    case Encoding::iso_2022_jp:
      return "ISO-2022-JP";
    // The Standard's Shift_JIS is the Windows code page 932 variant.
    case Encoding::shift_jis:
      return "ibm-943_P15A-2003";
    // The Standard's EUC-KR is the Windows code page 949 superset.
    case Encoding::euc_kr:
      return "windows-949-2000";
    default:
      return {};
  }
}

std::optional<std::string> decode_legacy_multi_byte(std::string_view bytes, Encoding encoding) {
  const std::string_view name = icu_converter_name(encoding);
  if (name.empty()) return std::nullopt;
  const IcuConverterFunctions& icu = icu_functions();
  if (!icu.available) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  // Some names are ambiguous aliases and open with a warning; only failures count.
  UConverter* raw_converter = icu.open(std::string(name).c_str(), &status);
  if (U_FAILURE(status) || raw_converter == nullptr) return std::nullopt;
  const auto close = [&icu](UConverter* converter) { icu.close(converter); };
  std::unique_ptr<UConverter, decltype(close)> converter(raw_converter, close);

  status = U_ZERO_ERROR;
  icu.set_to_unicode_callback(converter.get(), write_replacement_character, &icu, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Each byte gives at most two UTF-16 units, plus room for a U+FFFD at the end.
  std::vector<UChar> units(bytes.size() * 2 + 2);
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  do {
    status = U_ZERO_ERROR;
    UChar* target = units.data();
    icu.to_unicode(converter.get(), &target, units.data() + units.size(), &source, source_end, nullptr,
                   /*flush=*/true, &status);
    append_utf16_as_utf8(out, units.data(), static_cast<size_t>(target - units.data()));
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace vlk::encoding
