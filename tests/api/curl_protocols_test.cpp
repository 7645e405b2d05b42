// A transfer is limited to HTTP and HTTPS with the libcurl of the build
// machine, and with a libcurl too old for the textual option (Debian 11's
// 7.74), played here by the same library whose setopt refuses that option.

#include <cstdarg>

#include <gtest/gtest.h>

#include "api/curl_library.h"

namespace vlk::api {
namespace {

const CurlLibrary* real_curl() {
  const auto& loaded = curl_library();
  return loaded ? *loaded : nullptr;
}

// setopt of a libcurl before 7.85: CURLOPT_PROTOCOLS_STR is unknown to it.
// Its signature is libcurl's own, whose last named parameter is an enum: in
// C++ an enum there draws clang's -Wvarargs (an enum is promoted when passed
// to `...`), while libcurl's C definition is the same and well defined. The
// enum travels as an int on every target built here.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode old_setopt(CURL* handle, CURLoption option, ...) {
  if (option == CURLOPT_PROTOCOLS_STR) return CURLE_UNKNOWN_OPTION;
  va_list arguments;
  va_start(arguments, option);
  // Every option this test passes on is a long or a pointer.
  CURLcode code = option < CURLOPTTYPE_OBJECTPOINT
                      ? real_curl()->easy_setopt(handle, option, va_arg(arguments, long))
                      : real_curl()->easy_setopt(handle, option, va_arg(arguments, void*));
  va_end(arguments);
  return code;
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

// What libcurl answers a request for `url` on a handle limited by restrict_to_http.
CURLcode perform_restricted(const CurlLibrary& curl, const char* url) {
  CURL* handle = curl.easy_init();
  EXPECT_EQ(restrict_to_http(curl, handle), CURLE_OK);
  curl.easy_setopt(handle, CURLOPT_URL, url);
  curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  CURLcode code = curl.easy_perform(handle);
  curl.easy_cleanup(handle);
  return code;
}

TEST(CurlProtocols, OnlyHttpAndHttpsWithTheTextualOptionAndWithTheOldMask) {
  const CurlLibrary* curl = real_curl();
  ASSERT_NE(curl, nullptr) << "libcurl.so.4 is missing";
  CurlLibrary old_curl = *curl;
  old_curl.easy_setopt = &old_setopt;
  for (const CurlLibrary* library : {curl, static_cast<const CurlLibrary*>(&old_curl)}) {
    SCOPED_TRACE(library == curl ? "current libcurl" : "libcurl before 7.85");
    // Nothing listens on port 9 of loopback: an allowed scheme gets as far as
    // connecting, the others are refused before any connection.
    EXPECT_EQ(perform_restricted(*library, "http://127.0.0.1:9/"), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(perform_restricted(*library, "ftp://127.0.0.1:9/"), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(perform_restricted(*library, "file:///etc/hostname"), CURLE_UNSUPPORTED_PROTOCOL);
  }
}

TEST(CurlProtocols, AnUnlimitedHandleWouldReadFilesSoTheLimitIsWhatRefusesThem) {
  const CurlLibrary* curl = real_curl();
  ASSERT_NE(curl, nullptr) << "libcurl.so.4 is missing";
  CURL* handle = curl->easy_init();
  curl->easy_setopt(handle, CURLOPT_URL, "file:///dev/null");
  EXPECT_EQ(curl->easy_perform(handle), CURLE_OK);
  curl->easy_cleanup(handle);
}

}  // namespace
}  // namespace vlk::api
