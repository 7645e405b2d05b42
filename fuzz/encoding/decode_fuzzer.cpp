// libFuzzer target: decoding never crashes and always yields valid UTF-8,
// whatever the bytes, the encoding, or the Content-Type value.
//
// Input layout: byte 0 chooses the mode and encoding, byte 1 the length of a
// Content-Type label taken from the following bytes; the rest is the body.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "encoding/content_type.h"
#include "encoding/decode.h"
#include "encoding/encoding.h"
#include "encoding/error_body.h"

namespace {

constexpr int kEncodingCount = static_cast<int>(vlk::encoding::Encoding::x_user_defined) + 1;

void require_valid(const std::string& text) {
  if (!vlk::utf8::is_valid(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t selector = data[0];
  const size_t label_length = std::min<size_t>(data[1] % 32, size - 2);
  const std::string_view label = input.substr(2, label_length);
  const std::string_view body = input.substr(2 + label_length);

  const auto encoding = static_cast<vlk::encoding::Encoding>(selector % kEncodingCount);
  if (selector & 0x80) {
    // A known encoding, named by its label, so every decoder is reached often.
    std::string name(vlk::encoding::encoding_name(encoding));
    require_valid(vlk::encoding::decode_error_body(body, "text/plain; charset=\"" + name + "\""));
    require_valid(vlk::encoding::decode(body, encoding));
  } else {
    // Arbitrary label text, and arbitrary bytes as the whole header value.
    require_valid(vlk::encoding::decode_error_body(body, "text/plain; charset=" + std::string(label)));
    (void)vlk::encoding::encoding_for_label(label);
    if (const auto charset = vlk::encoding::charset_parameter(body)) (void)vlk::encoding::encoding_for_label(*charset);
  }
  return 0;
}
