#pragma once
// Settings of the WinHTTP session (http_session_winhttp.cpp) that a test may
// need to change. Windows only.

#include <chrono>

namespace vlk::api {

/// The longest time the connection phase of one request may take: name
/// resolution, TCP connection, proxy tunnel and TLS handshake together. 60 s
/// by default, as on Linux: long enough for any reachable peer, short enough
/// that a peer which never completes a handshake does not hang the program.
/// The wait for the answer itself is never bounded.
std::chrono::milliseconds connection_phase_limit();

/// Changes the limit for requests that start afterwards (tests shorten it).
void set_connection_phase_limit(std::chrono::milliseconds limit);

}  // namespace vlk::api
