#pragma once
// One request as the stand-in received it, kept for tests to inspect: the
// request line, the header lines byte for byte (name case kept), the body
// (after any chunked framing is removed) and the raw body bytes, and the
// connection it arrived on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlk::standin {

struct RecordedRequest {
  std::string method;
  std::string target;   // exactly as in the request line
  std::string version;  // e.g. "HTTP/1.1"
  std::vector<std::string> header_lines;  // as received, without CRLF
  std::vector<std::pair<std::string, std::string>> headers;  // name as received, trimmed value
  std::string raw_head;  // every byte of the head, the final empty line included
  std::string body;      // the body's content
  std::string raw_body;  // the body bytes as framed on the wire
  uint64_t connection = 0;            // 1 for the first accepted connection, and so on
  size_t index_on_connection = 0;     // 1 for the first request on its connection
  bool over_tls = false;

  /// The value of the first header named `name` (compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace vlk::standin
