#pragma once
// ApiClient: the program's one connection to the VELKARO service. Each
// operation posts one JSON body to one endpoint under the base URL, awaits
// the answer and yields one text or an error:
//   - status outside 200-299: "API Error: " + the body decoded as text;
//   - URL problems: "builder error" / "builder error for url (URL)";
//   - transport failures: "error sending request for url (URL)" with causes;
//   - more than 10 redirects: "error following redirect for url (URL)";
//   - a success body that does not read as the reply: "error decoding response body".
// Nothing is retried. One client keeps its idle connections for reuse.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "api/response_body.h"
#include "base/result.h"

namespace vlk::api {

class HttpSession;

class ApiClient {
 public:
  /// A client for the base URL in VELKARO_API_URL (used character for
  /// character), or the built-in default when it is unset or not UTF-8.
  /// Ends the process as an internal failure (status 101) when the HTTP
  /// library cannot be set up, naming the package that brings it. Starts the
  /// debug trace that VELKARO_DEBUG asks for (debug_trace.h); every client
  /// then traces its requests.
  static ApiClient create();

  /// A client for an explicit base URL.
  static ApiClient with_base_url(std::string base_url);

  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  const std::string& base_url() const { return base_url_; }

  /// The `response` text of the chat reply.
  asio::awaitable<Result<std::string>> chat(std::string_view message) const;
  /// The `response` text of the named agent's reply.
  asio::awaitable<Result<std::string>> agent(std::string_view name, std::string_view task) const;
  /// The build summary: result, "\n  Files:\n  - ", and the files joined by "\n  - ".
  asio::awaitable<Result<std::string>> build(std::string_view prompt, std::string_view output_dir) const;

 private:
  ApiClient(std::string base_url, std::unique_ptr<HttpSession> session);

  /// Posts `body` to base URL + `path`, following redirects; yields the
  /// success body or an error.
  asio::awaitable<Result<ResponseBody>> post(std::string path, std::string body) const;

  std::string base_url_;
  std::unique_ptr<HttpSession> session_;
};

/// The build summary for a reply's result and file list.
std::string build_summary(const std::string& result, const std::vector<std::string>& files_created);

}  // namespace vlk::api
