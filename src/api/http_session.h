#pragma once
// One HTTP/1.1 connection pool and the blocking exchange of one request for
// one response, without following redirects. The platform's HTTP stack does
// the work: libcurl on Linux (http_session_curl.cpp), WinHTTP on Windows
// (http_session_winhttp.cpp). Run `perform` off the main task: it blocks
// until the whole response has arrived or the transfer failed.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vlk::api {

struct HttpRequest {
  bool post = true;                  // POST with `body`, or GET without a body
  std::string url;                   // absolute http(s) URL, no credentials, no fragment
  std::vector<std::string> headers;  // "name: value", written as given
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;             // empty when the response has none
  std::optional<std::string> location;  // the Location header, when present
  std::string body;
};

/// A transfer that failed, and whether the response head had arrived by then.
struct TransportFailure {
  bool head_received = false;
  std::vector<std::string> causes;  // readable, outermost first
};

class HttpSession {
 public:
  /// Opens the platform's HTTP stack (loaded on first use) and a session on
  /// it; fails when the stack cannot be loaded or initialised.
  static Result<std::unique_ptr<HttpSession>> open();

  virtual ~HttpSession() = default;
  virtual std::variant<HttpResponse, TransportFailure> perform(const HttpRequest& request) = 0;
};

}  // namespace vlk::api
