#pragma once
// Runs libcurl transfers on the awaiting task's event loop. The loop watches
// the sockets that libcurl names and keeps libcurl's timer; libcurl does its
// work (resolving, connecting, sending, reading the answer into the
// transfer's callbacks) on the loop's thread whenever one of them is due. No
// other thread takes part, so a request costs no hand-off between threads,
// and the loop goes on serving its other work while the answer is awaited.
//
// One transfer at a time. The connections a transfer opened stay in the
// multi handle's pool for the next one. The loop's objects (socket watches,
// the timer) exist only while a transfer runs, so one CurlEventLoop may be
// used from one event loop after another.
//
// The loop's readiness notices are edge-triggered: a notice that came while
// no wait of that direction was pending (bytes that arrived while libcurl
// was only waiting to write, a pooled connection closed by the server) is
// not given again. So before each wait a poll that does not block checks
// whether the socket is ready already, and if so libcurl acts at once.

#include <asio/awaitable.hpp>
#include <map>
#include <memory>
#include <string>

#include "api/curl_library.h"

namespace vlk::api {

struct CurlOutcome {
  CURLcode code = CURLE_OK;
  /// Why the transfer could not be driven at all (the multi interface
  /// failed, a socket could not be watched); empty otherwise. When set,
  /// `code` is not the transfer's own.
  std::string driver_failure;
};

class CurlEventLoop {
 public:
  explicit CurlEventLoop(const CurlLibrary& curl);
  ~CurlEventLoop();
  CurlEventLoop(const CurlEventLoop&) = delete;
  CurlEventLoop& operator=(const CurlEventLoop&) = delete;

  /// False when libcurl could not make its multi handle.
  bool usable() const { return multi_ != nullptr; }

  /// Runs the transfer set up on `easy` to its end on the awaiting task's
  /// loop and yields how it ended.
  asio::awaitable<CurlOutcome> run(CURL* easy);

 private:
  struct Watch;
  struct Transfer;

 public:
  struct Waiter;  // the awaiting task, resumed when the transfer ends

 private:

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);

  void watch(curl_socket_t socket, int what);
  void attach(const std::shared_ptr<Watch>& watch);
  void arm(const std::shared_ptr<Watch>& watch);
  void act(curl_socket_t socket, int events);
  void collect_finished();
  void fail(std::string why);
  void finish(CurlOutcome outcome);
  void detach_all();

  const CurlLibrary& curl_;
  CURLM* multi_;
  // What libcurl asks to be watched, kept between transfers: libcurl says
  // only what changes.
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::shared_ptr<Transfer> transfer_;  // while one runs
  CURL* easy_ = nullptr;
};

}  // namespace vlk::api
