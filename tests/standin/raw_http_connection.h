#pragma once
// A test's side of a connection to the stand-in: a blocking TCP socket on
// 127.0.0.1 (optionally wrapped in TLS with certificate checks off or on)
// that sends bytes exactly as given and reads answers back. Every wait has a
// generous limit so that a broken server fails the test instead of hanging it.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlk::standin::testing {

struct ParsedResponse {
  int status = 0;
  std::string head;  // status line and headers, final empty line included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // content-length or chunked body, de-chunked

  std::optional<std::string> header(std::string_view name) const;
};

class RawConnection {
 public:
  enum class Tls { Off, Unverified, Verified };

  /// Connects to 127.0.0.1:`port`; with TLS, completes the handshake (the
  /// result of which handshake_ok() tells).
  explicit RawConnection(uint16_t port, Tls tls = Tls::Off);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool handshake_ok() const { return handshake_ok_; }

  void send(std::string_view bytes);
  /// Reads one complete response (content-length, chunked, or no body for
  /// 1xx/204/304). Nullopt when the connection ends or stalls first.
  std::optional<ParsedResponse> read_response();
  /// Reads exactly `count` bytes, or fewer if the connection ends or stalls.
  std::string read_exactly(size_t count);
  /// Reads until the peer closes; what was read, or nullopt if it did not close in time.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// True when no byte arrives and the connection stays open for `period`.
  bool stays_silent_for(std::chrono::milliseconds period);
  void close();

 private:
  // Reads some bytes into buffered_; false on end of stream, error or timeout.
  bool fill(std::chrono::milliseconds limit);

  int fd_ = -1;
  SSL_CTX* tls_context_ = nullptr;
  SSL* tls_ = nullptr;
  bool handshake_ok_ = false;
  bool peer_closed_ = false;
  std::string buffered_;
};

}  // namespace vlk::standin::testing
