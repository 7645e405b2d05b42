#include "api/http_session.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "api/curl_library.h"
#include "api/proxy_settings.h"
#include "base/error.h"

namespace vlk::api {

namespace {

struct ResponseCollector {
  HttpResponse response;
  bool head_complete = false;
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return std::string(value);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<ResponseCollector*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (an interim 100 Continue may come first).
    collector->response = HttpResponse{};
    collector->head_complete = false;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) collector->response.status = std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    if (collector->response.status >= 200) collector->head_complete = true;
  } else if (starts_with_ignoring_case(line, "content-type:")) {
    collector->response.content_type = trim_header_value(line.substr(13));
  } else if (starts_with_ignoring_case(line, "location:")) {
    collector->response.location = trim_header_value(line.substr(9));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<ResponseCollector*>(user)->response.body.append(data, size * count);
  return size * count;
}

// Keep-alive probes: the first after 15 s idle, then every 15 s, give up after 3.
int on_socket(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int probes = 3;
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  }
  return CURL_SOCKOPT_OK;
}

// libcurl's connection messages carry a timing remark (" after 0 ms") that
// says nothing useful to a user; drop it.
std::string without_timing(std::string text) {
  size_t after = text.find(" after ");
  if (after == std::string::npos) return text;
  size_t ms = text.find(" ms", after);
  if (ms == std::string::npos) return text;
  for (size_t i = after + 7; i < ms; ++i) {
    if (text[i] < '0' || text[i] > '9') return text;
  }
  return text.erase(after, ms + 3 - after);
}

// A libcurl easy handle: it keeps the connections it opened for the next transfer.
class CurlSession final : public HttpSession {
 public:
  explicit CurlSession(const CurlLibrary& curl) : curl_(curl), handle_(curl.easy_init()) {}
  ~CurlSession() override {
    if (handle_) curl_.easy_cleanup(handle_);
  }
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  std::variant<HttpResponse, TransportFailure> perform(const HttpRequest& request) override;

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
};

}  // namespace

Result<std::unique_ptr<HttpSession>> HttpSession::open() {
  const auto& curl = curl_library();
  if (!curl) return curl.error();
  return std::unique_ptr<HttpSession>(std::make_unique<CurlSession>(**curl));
}

std::variant<HttpResponse, TransportFailure> CurlSession::perform(const HttpRequest& request) {
  if (handle_ == nullptr) return TransportFailure{false, {"cannot create an HTTP transfer"}};
  const auto set = [this](CURLoption option, auto value) { curl_.easy_setopt(handle_, option, value); };

  ResponseCollector collector;
  char error_text[CURL_ERROR_SIZE] = {};

  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_MAXAGE_CONN, 90L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 15L);
  set(CURLOPT_TCP_KEEPINTVL, 15L);
  set(CURLOPT_SOCKOPTFUNCTION, &on_socket);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &collector);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &collector);

  std::string scheme = request.url.substr(0, request.url.find(':'));
  std::string proxy = proxy_from_environment(scheme);
  std::string no_proxy = no_proxy_from_environment();
  set(CURLOPT_PROXY, proxy.c_str());  // an empty value means no proxy, whatever libcurl finds itself
  set(CURLOPT_NOPROXY, no_proxy.empty() ? nullptr : no_proxy.c_str());

  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_.slist_append(headers, header.c_str());
  headers = curl_.slist_append(headers, "Expect:");  // never wait for 100 Continue
  set(CURLOPT_HTTPHEADER, headers);

  if (request.post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_.easy_perform(handle_);
  set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_.slist_free_all(headers);

  if (code == CURLE_OK) return std::move(collector.response);

  TransportFailure failure;
  failure.head_received = collector.head_complete;
  std::string text = error_text[0] ? std::string(error_text) : std::string(curl_.easy_strerror(code));
  failure.causes.push_back(without_timing(std::move(text)));
  long os_error = 0;
  curl_.easy_getinfo(handle_, CURLINFO_OS_ERRNO, &os_error);
  if (os_error != 0) failure.causes.push_back(describe_errno(static_cast<int>(os_error)));
  return failure;
}

}  // namespace vlk::api
