#pragma once
// libcurl, opened at run time by the first service client. Commands that
// never talk to the service never load it (loading it costs more than the
// whole start of the program).

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <string>

#include "base/result.h"

namespace vlk::api {

/// The libcurl functions the client uses.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;  // for the debug trace
  // The multi interface, which lets the program's event loop drive transfers.
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
};

/// Limits a transfer to HTTP and HTTPS. libcurl 7.85 and later take the
/// list as text; older ones (Debian 11 has 7.74) answer that option with
/// CURLE_UNKNOWN_OPTION and take the bit mask that 7.85 deprecated instead.
/// Returns what the last option set answered.
CURLcode restrict_to_http(const CurlLibrary& curl, CURL* handle);

/// The process-wide libcurl, loaded and globally initialised on first call
/// (call it first from the main thread). Fails when the library is missing.
const Result<const CurlLibrary*>& curl_library();

/// The library file that curl_library() opens.
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

/// Opens `file_name` and binds the functions above from it, without global
/// initialisation: what curl_library() does first, open to tests with a file
/// that is missing or is not libcurl. Never closed.
Result<CurlLibrary> bind_curl_library(const std::string& file_name);

}  // namespace vlk::api
