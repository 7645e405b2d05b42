#pragma once
// One HTTP/1.1 connection pool (a libcurl easy handle) and the blocking
// exchange of one request for one response, without following redirects.
// Run `perform` off the main task: it blocks until the whole response has
// arrived or the transfer failed.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/curl_library.h"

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
  explicit HttpSession(const CurlLibrary& curl);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  std::variant<HttpResponse, TransportFailure> perform(const HttpRequest& request);

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
};

/// The proxy for a URL's scheme from http_proxy / https_proxy / all_proxy
/// (lower case preferred, upper case accepted); empty for none.
std::string proxy_from_environment(const std::string& scheme);

/// The hosts that bypass the proxy, from no_proxy / NO_PROXY.
std::string no_proxy_from_environment();

}  // namespace vlk::api
