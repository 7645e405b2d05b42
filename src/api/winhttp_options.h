#pragma once
// The values the WinHTTP session hands to WinHTTP options and the one
// deadline of a request's connection phase, worked out by pure functions so
// that they build and are tested on every platform.

#include <chrono>
#include <cstdint>

namespace vlk::api {

/// TCP keep-alive on the service's connections: the first probe after 15 s
/// without traffic, then one every 15 s.
inline constexpr std::chrono::milliseconds kKeepAliveIdle{15'000};
inline constexpr std::chrono::milliseconds kKeepAliveInterval{15'000};

/// WINHTTP_OPTION_TCP_KEEPALIVE's value, laid out as Windows' tcp_keepalive
/// (three 32-bit numbers: on, then the idle time and the interval in
/// milliseconds). The number of unanswered probes after which the connection
/// is dropped is not in it: Windows fixes it at 10 (from Vista on).
struct TcpKeepAliveOption {
  uint32_t onoff = 0;
  uint32_t keepalivetime = 0;      // ms without traffic before the first probe
  uint32_t keepaliveinterval = 0;  // ms between unanswered probes
  bool operator==(const TcpKeepAliveOption&) const = default;
};

/// The option that turns keep-alive on with `idle` and `interval` (each at
/// least 1 ms and at most what 32 bits of milliseconds hold).
TcpKeepAliveOption tcp_keepalive_option(std::chrono::milliseconds idle = kKeepAliveIdle,
                                        std::chrono::milliseconds interval = kKeepAliveInterval);

/// How long the connection phase may still wait at `now`, when it started at
/// `started` and may take `limit` in all: never negative, so that a wait for
/// "what is left" of a spent deadline returns at once.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit,
                                    std::chrono::steady_clock::time_point now);

}  // namespace vlk::api
