#pragma once
// The WinHTTP session's part of the debug trace (debug_trace.h): the status
// callback's events as they come (resolving, connecting, sending, receiving,
// redirects, certificate failures), and after the response head the raw
// request and response headers, the connection's addresses, the server
// certificate and the timings. Windows only; nothing is traced while the
// trace is off.

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <string>

#include "api/winhttp_library.h"

namespace vlk::api {

/// When the events of one request came, in microseconds after it started
/// (-1: not yet); written on WinHTTP's threads.
struct WinHttpTimes {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<long long> resolved{-1};
  std::atomic<long long> connected{-1};
  std::atomic<long long> sent{-1};
  std::atomic<long long> head{-1};
  std::atomic<bool> connecting{false};  // this request opened a connection of its own

  void restart();
  void mark(std::atomic<long long>& event) const;
};

/// One status callback event, as a trace line (and its time noted).
void trace_winhttp_status(DWORD status, const void* info, DWORD length, WinHttpTimes& times);

/// What is known once the response head has arrived: the connection, the
/// server certificate (https), the headers sent and received.
void trace_winhttp_head(const WinHttpLibrary& winhttp, HINTERNET request, bool secure, WinHttpTimes& times);

/// The timings and body size once the response has been read whole.
void trace_winhttp_done(const WinHttpTimes& times, size_t body_bytes);

/// WinHTTP's own error code beside vlk's text of it.
void trace_winhttp_error(DWORD code, const std::string& text);

}  // namespace vlk::api
