#pragma once
// Reading HTTP/1.1 requests from the bytes received so far: the head (request
// line and header lines, CRLF line ends), how the body is framed, and chunked
// bodies. Nothing here touches a socket. Every function says "incomplete" when
// more bytes are needed and "malformed" (with a reason in plain words) when the
// bytes can never form a valid request.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlk::standin {

/// The largest request head accepted, in bytes.
inline constexpr size_t kMaxHeadSize = 64 * 1024;

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // e.g. "HTTP/1.1"
  /// The header lines exactly as received, without their CRLF.
  std::vector<std::string> header_lines;
  /// The same headers split: the name as received (case kept) and the value
  /// without surrounding spaces and tabs.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Bytes taken by the head, including any empty lines before the request
  /// line and the empty line that ends it.
  size_t size = 0;

  /// The value of the first header named `name` (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  /// Every value of the headers named `name`, in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

enum class ParseStatus { Incomplete, Complete, Malformed };

struct HeadParse {
  ParseStatus status = ParseStatus::Incomplete;
  RequestHead head;     // set when Complete
  std::string problem;  // set when Malformed
  bool too_large = false;  // Malformed because the head exceeds kMaxHeadSize
};

/// Reads the request head at the start of `buffer`.
HeadParse parse_request_head(std::string_view buffer);

struct BodyFraming {
  enum class Kind { None, ContentLength, Chunked };
  Kind kind = Kind::None;
  size_t length = 0;  // for ContentLength
  std::string problem;  // non-empty when the framing headers are unusable
};

/// How the body of a request with `head` is delimited. Conflicting or invalid
/// content-length values, a transfer-encoding other than a lone "chunked", or
/// both headers together are reported as a problem. A CONNECT request has no
/// body: its content-length and transfer-encoding are ignored.
BodyFraming body_framing(const RequestHead& head);

struct ChunkedParse {
  ParseStatus status = ParseStatus::Incomplete;
  std::string body;       // the joined chunk data, when Complete
  size_t consumed = 0;    // bytes of `buffer` taken, trailers included, when Complete
  std::string problem;    // when Malformed
};

/// Decodes a chunked body at the start of `buffer` (chunk extensions and
/// trailer fields are accepted and dropped).
ChunkedParse decode_chunked(std::string_view buffer);

/// True when `a` and `b` are equal ignoring ASCII case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace vlk::standin
