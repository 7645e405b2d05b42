#include "encoding/icu_code_points.h"

#include <unicode/ucnv.h>

#include "platform/icu_library.h"

namespace vlk::encoding {
namespace {

struct IcuConverterFunctions {
  decltype(&::ucnv_open) open = nullptr;
  decltype(&::ucnv_close) close = nullptr;
  decltype(&::ucnv_toUnicode) to_unicode = nullptr;
  decltype(&::ucnv_resetToUnicode) reset_to_unicode = nullptr;
  decltype(&::ucnv_setToUCallBack) set_to_unicode_callback = nullptr;
  bool available = false;
};

const IcuConverterFunctions& icu() {
  static const IcuConverterFunctions functions = [] {
    IcuConverterFunctions bound;
    bound.available = platform::bind_icu(bound.open, "ucnv_open").ok() &&
                      platform::bind_icu(bound.close, "ucnv_close").ok() &&
                      platform::bind_icu(bound.to_unicode, "ucnv_toUnicode").ok() &&
                      platform::bind_icu(bound.reset_to_unicode, "ucnv_resetToUnicode").ok() &&
                      platform::bind_icu(bound.set_to_unicode_callback, "ucnv_setToUCallBack").ok();
    return bound;
  }();
  return functions;
}

// Leaves ICU's error code as it is, so conversion stops at the first bad or
// unmapped sequence instead of substituting (ICU would write U+001A for some
// converters).
void stop_at_error(const void*, UConverterToUnicodeArgs*, const char*, int32_t, UConverterCallbackReason,
                   UErrorCode*) {}

bool is_private_use(char32_t code_point) {
  return (code_point >= 0xE000 && code_point <= 0xF8FF) || code_point >= 0xF0000;
}

}  // namespace

IcuCodePoints::IcuCodePoints(const char* converter_name, bool keep_private_use)
    : keep_private_use_(keep_private_use) {
  if (!icu().available) return;
  UErrorCode status = U_ZERO_ERROR;
  // Some converter names are ambiguous aliases and open with a warning; only failures count.
  UConverter* converter = icu().open(converter_name, &status);
  if (U_FAILURE(status) || converter == nullptr) return;
  icu().set_to_unicode_callback(converter, stop_at_error, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    icu().close(converter);
    return;
  }
  converter_ = converter;
}

IcuCodePoints::~IcuCodePoints() {
  if (converter_ != nullptr) icu().close(converter_);
}

std::optional<char32_t> IcuCodePoints::code_point(std::string_view bytes) {
  if (converter_ == nullptr) return std::nullopt;
  icu().reset_to_unicode(converter_);
  UChar units[4];
  UChar* target = units;
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  icu().to_unicode(converter_, &target, units + 4, &source, bytes.data() + bytes.size(), nullptr,
                   /*flush=*/true, &status);
  if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return std::nullopt;

  char32_t result;
  const auto count = target - units;
  if (count == 1 && !(units[0] >= 0xD800 && units[0] <= 0xDFFF)) {
    result = units[0];
  } else if (count == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
    result = 0x10000 + ((char32_t{units[0]} - 0xD800) << 10) + (units[1] - 0xDC00);
  } else {
    return std::nullopt;
  }
  if (!keep_private_use_ && is_private_use(result)) return std::nullopt;
  return result;
}

}  // namespace vlk::encoding
