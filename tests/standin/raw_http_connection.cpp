/*
 * Implements the test client's connection. The constructor opens a loopback TCP socket and, when
 * asked, an OpenSSL client session over it, and send writes until everything is out or a write
 * fails. Every read goes through fill, which waits with poll and appends one chunk to buffered_,
 * so bytes left over after one response stay there for the next read. read_response parses the
 * status line and headers from that buffer, then takes the body by Content-Length or chunked
 * framing. close frees the session and socket and is also what the destructor runs before freeing
 * the context.
 */
#include "raw_http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace vlk::standin::testing {

namespace {

// Applies to each fill call separately. A fill that returns data starts a fresh wait, so a slow
// trickle can take longer than this in total.
constexpr auto kReadLimit = std::chrono::seconds(10);

// ASCII case-insensitive equality. The cast to unsigned char keeps tolower defined for bytes above
// 0x7F.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns the first header, in received order, whose name matches regardless of case.
std::optional<std::string> ParsedResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

RawConnection::RawConnection(uint16_t port, Tls tls) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On any failure fd_ stays negative, so connected() is false and send, fill and the reads do
  // nothing.
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (tls == Tls::Off) return;
  tls_context_ = SSL_CTX_new(TLS_client_method());
  if (tls == Tls::Verified) {
    SSL_CTX_set_default_verify_paths(tls_context_);
    SSL_CTX_set_verify(tls_context_, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(tls_context_, SSL_VERIFY_NONE, nullptr);
  }
  tls_ = SSL_new(tls_context_);
  SSL_set_fd(tls_, fd_);
  SSL_set1_host(tls_, "127.0.0.1");
  handshake_ok_ = SSL_connect(tls_) == 1;
}

// close frees the session before the context it was made from is freed.
RawConnection::~RawConnection() {
  close();
  if (tls_context_ != nullptr) SSL_CTX_free(tls_context_);
}

void RawConnection::close() {
  if (tls_ != nullptr) {
    SSL_free(tls_);
    tls_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // A partial write trims the written prefix and loops. A zero or negative result stops
    // silently, leaving the rest unsent.
    long written = tls_ != nullptr ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                                   : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

bool RawConnection::fill(std::chrono::milliseconds limit) {
  if (fd_ < 0 || peer_closed_) return false;
  char chunk[16384];
  // SSL can already hold decrypted bytes that poll on the raw socket cannot see, so poll runs only
  // when SSL_pending reports none. Otherwise a record decoded earlier could stall for the whole
  // limit.
  if (tls_ == nullptr || SSL_pending(tls_) == 0) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return false;
  }
  // A poll timeout returns false without setting peer_closed_, while a read of zero or an error
  // marks the peer closed for good. Callers use peer_closed_ to tell the two apart.
  long count = tls_ != nullptr ? SSL_read(tls_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
  if (count <= 0) {
    peer_closed_ = true;
    return false;
  }
  buffered_.append(chunk, static_cast<size_t>(count));
  return true;
}

// substr clamps to what is buffered, so a short result means the stream ended or stalled. For
// example, asking for 25 bytes with 10 buffered after a timeout returns those 10.
std::string RawConnection::read_exactly(size_t count) {
  while (buffered_.size() < count && fill(kReadLimit)) {
  }
  std::string out = buffered_.substr(0, count);
  buffered_.erase(0, out.size());
  return out;
}

std::optional<ParsedResponse> RawConnection::read_response() {
  size_t head_end;
  while ((head_end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(kReadLimit)) return std::nullopt;
  }
  ParsedResponse response;
  response.head = buffered_.substr(0, head_end + 4);
  buffered_.erase(0, head_end + 4);
  // The status code is read from the fixed offsets 9 to 11, as in "HTTP/1.1 200 ..."; a head
  // shorter than 12 bytes cannot hold it.
  if (response.head.size() < 12 || response.head.compare(0, 5, "HTTP/") != 0) return std::nullopt;
  response.status = std::stoi(response.head.substr(9, 3));
  // Parsing starts after the status line. Each line is split at its first colon, and the value
  // loses leading spaces only.
  size_t line_start = response.head.find("\r\n") + 2;
  while (line_start < head_end) {
    size_t line_end = response.head.find("\r\n", line_start);
    std::string line = response.head.substr(line_start, line_end - line_start);
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    response.headers.emplace_back(line.substr(0, colon), value);
    line_start = line_end + 2;
  }
  // 1xx, 204 and 304 answers carry no body, so the response ends with its head.
  if (response.status < 200 || response.status == 204 || response.status == 304) return response;
  // Content-Length is checked first. If it is absent, any Transfer-Encoding header at all is
  // treated as chunked.
  if (auto length = response.header("content-length")) {
    size_t size = std::stoul(*length);
    response.body = read_exactly(size);
    if (response.body.size() != size) return std::nullopt;
    return response;
  }
  if (response.header("transfer-encoding")) {
    while (true) {
      size_t line_end;
      while ((line_end = buffered_.find("\r\n")) == std::string::npos) {
        if (!fill(kReadLimit)) return std::nullopt;
      }
      // The size line is hex, and stoul stops at the first non-hex character, so an extension such
      // as ";ext=1" is ignored. Each chunk is read with its trailing CRLF, which is then dropped.
      size_t size = std::stoul(buffered_.substr(0, line_end), nullptr, 16);
      buffered_.erase(0, line_end + 2);
      std::string data = read_exactly(size + 2);
      if (data.size() != size + 2) return std::nullopt;
      response.body += data.substr(0, size);
      // The zero-size last chunk ends the body; the two bytes read with it are the final CRLF.
      if (size == 0) return response;
    }
  }
  // A body with neither framing header cannot be delimited, so it is reported as nullopt.
  return std::nullopt;
}

std::optional<std::string> RawConnection::read_until_closed(std::chrono::milliseconds limit) {
  // A single deadline covers the whole wait, and each fill gets only the time that remains.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!peer_closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // A false fill with the peer still open is a timeout. A false fill that set peer_closed_ ends
    // the loop normally.
    if (!fill(left) && !peer_closed_) return std::nullopt;
  }
  // The result includes bytes already buffered before this call.
  std::string out = std::move(buffered_);
  buffered_.clear();
  return out;
}

bool RawConnection::stays_silent_for(std::chrono::milliseconds period) {
  // Bytes left over from an earlier read count as something having arrived.
  if (!buffered_.empty()) return false;
  if (fill(period)) return false;
  return !peer_closed_;
}

}  // namespace vlk::standin::testing
