#include "encoding/error_body.h"

#include "encoding/content_type.h"
#include "encoding/decode.h"

namespace vlk::encoding {

std::string decode_error_body(std::string_view body, std::string_view content_type) {
  Encoding encoding = Encoding::utf_8;
  if (const auto charset = charset_parameter(content_type)) {
    encoding = encoding_for_label(*charset).value_or(Encoding::utf_8);
  }
  return decode_with_bom_sniffing(body, encoding);
}

}  // namespace vlk::encoding
