#pragma once
// One ICU converter used as a mapping table: the code point of one complete
// multi-byte character, or nothing. ICU is opened at run time; when it (or the
// converter) is missing, every look-up answers nothing, so callers fall back to
// U+FFFD for non-ASCII characters without failing.

#include <optional>
#include <string_view>

struct UConverter;

namespace vlk::encoding {

class IcuCodePoints {
 public:
  /// Opens the converter named `converter_name` (an ICU converter name).
  /// Private-use code points from ICU count as "no mapping" unless
  /// `keep_private_use` is set.
  IcuCodePoints(const char* converter_name, bool keep_private_use);
  ~IcuCodePoints();
  IcuCodePoints(const IcuCodePoints&) = delete;
  IcuCodePoints& operator=(const IcuCodePoints&) = delete;

  /// True when the converter could be opened.
  bool available() const { return converter_ != nullptr; }

  /// The single code point `bytes` stand for, or std::nullopt when the
  /// converter rejects them, yields more or less than one code point, or
  /// yields a private-use code point that is not kept.
  std::optional<char32_t> code_point(std::string_view bytes);

 private:
  UConverter* converter_ = nullptr;
  bool keep_private_use_;
};

}  // namespace vlk::encoding
