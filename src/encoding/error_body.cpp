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

std::string error_body_charset(std::string_view body, std::string_view content_type) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return "UTF-8 (byte-order mark)";
  if (body.substr(0, 2) == "\xFF\xFE") return "UTF-16LE (byte-order mark)";
  if (body.substr(0, 2) == "\xFE\xFF") return "UTF-16BE (byte-order mark)";
  const auto charset = charset_parameter(content_type);
  if (!charset) return "UTF-8 (no charset parameter)";
  const auto encoding = encoding_for_label(*charset);
  if (!encoding) return "UTF-8 (unknown charset \"" + std::string(*charset) + "\")";
  return std::string(encoding_name(*encoding)) + " (from the charset parameter)";
}

}  // namespace vlk::encoding
