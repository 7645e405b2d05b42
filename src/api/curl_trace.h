#pragma once
// The libcurl session's part of the debug trace (debug_trace.h): libcurl's
// own informational and header lines, and after each transfer what libcurl
// knows of it (connection, addresses, certificate, sizes, timings, its error
// code). Every function here does nothing while the trace is off.

#include <string>

#include "api/curl_library.h"
#include "url/url.h"

namespace vlk::api {

/// libcurl's version and its TLS, compression and other libraries.
std::string describe_curl(const CurlLibrary& curl);

/// The proxy the session takes for `url` and why: the variable that named
/// it, or the no_proxy entry that exempted the host, or no variable at all.
/// The proxy's credentials are hidden in every later line.
void trace_proxy_choice(const url::Url& url);

/// Asks libcurl for its informational and header lines on this handle, and
/// the server certificate's details, for the next transfer.
void trace_transfer_setup(const CurlLibrary& curl, CURL* handle);

/// Traces what libcurl knows of the transfer just done, and on failure its
/// own error code and text.
void trace_transfer_result(const CurlLibrary& curl, CURL* handle, CURLcode code, const char* error_text);

}  // namespace vlk::api
