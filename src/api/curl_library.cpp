#include "api/curl_library.h"

#include <vector>

#include "platform/dynamic_library.h"

namespace vlk::api {

namespace {

Result<void> bind_all(const platform::DynamicLibrary& library, CurlLibrary& curl) {
  for (auto step : {
           library.bind(curl.global_init, "curl_global_init"),
           library.bind(curl.easy_init, "curl_easy_init"),
           library.bind(curl.easy_cleanup, "curl_easy_cleanup"),
           library.bind(curl.easy_setopt, "curl_easy_setopt"),
           library.bind(curl.easy_perform, "curl_easy_perform"),
           library.bind(curl.easy_getinfo, "curl_easy_getinfo"),
           library.bind(curl.easy_strerror, "curl_easy_strerror"),
           library.bind(curl.slist_append, "curl_slist_append"),
           library.bind(curl.slist_free_all, "curl_slist_free_all"),
           library.bind(curl.version_info, "curl_version_info"),
           library.bind(curl.multi_init, "curl_multi_init"),
           library.bind(curl.multi_cleanup, "curl_multi_cleanup"),
           library.bind(curl.multi_setopt, "curl_multi_setopt"),
           library.bind(curl.multi_add_handle, "curl_multi_add_handle"),
           library.bind(curl.multi_remove_handle, "curl_multi_remove_handle"),
           library.bind(curl.multi_socket_action, "curl_multi_socket_action"),
           library.bind(curl.multi_info_read, "curl_multi_info_read"),
           library.bind(curl.multi_strerror, "curl_multi_strerror"),
       }) {
    if (!step) return step;
  }
  return {};
}

Result<const CurlLibrary*> load() {
  static Result<CurlLibrary> bound = bind_curl_library(kCurlLibraryFile);
  if (!bound) return bound.error();
  if (CURLcode code = bound->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Error("cannot initialise libcurl", {bound->easy_strerror(code)});
  }
  return &*bound;
}

}  // namespace

Result<CurlLibrary> bind_curl_library(const std::string& file_name) {
  // Kept open for the life of the process and never closed: unloading it at
  // exit would only add work (and a transfer may still be under way).
  static auto& kept_open = *new std::vector<platform::DynamicLibrary>;
  auto opened = platform::DynamicLibrary::open(file_name);
  if (!opened) return opened.error();
  kept_open.push_back(std::move(*opened));
  CurlLibrary curl;
  if (auto bound = bind_all(kept_open.back(), curl); !bound) return bound.error();
  return curl;
}

CURLcode restrict_to_http(const CurlLibrary& curl, CURL* handle) {
  CURLcode code = curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (code != CURLE_UNKNOWN_OPTION) return code;
  // The option is named by its number: the newer headers mark its name as
  // deprecated, and the number is what an older libcurl knows.
  constexpr auto kProtocolsMask = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);
  return curl.easy_setopt(handle, kProtocolsMask, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
}

const Result<const CurlLibrary*>& curl_library() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace vlk::api
