#pragma once
// Runs libcurl transfers on the awaiting task's event loop. The loop watches
// the sockets that libcurl names and keeps libcurl's timer; libcurl does its
// work (resolving, connecting, sending, reading the answer into the
// transfer's callbacks) on the loop's thread whenever one of them is due. No
// other thread takes part, so a request costs no hand-off between threads,
// and the loop goes on serving its other work while the answer is awaited.
//
// One transfer at a time. The connections a transfer opened stay in the
// multi handle's pool for the next one, and stay registered with the event
// loop, so that a request on a pooled connection costs no registration. The
// registrations belong to one execution context: a transfer on another
// context lets them go first, and so does the context when it shuts down,
// so one CurlEventLoop may be used from one event loop after another. The
// timer exists only while a transfer runs.
//
// The connection sockets are opened and closed through this loop
// (CURLOPT_OPENSOCKETFUNCTION and CURLOPT_CLOSESOCKETFUNCTION, set on each
// transfer's handle), so that a registration always ends before its socket
// is closed and its number given to another file. Sockets that libcurl opens
// otherwise (a name resolver's) are unregistered as soon as libcurl stops
// asking for them.
//
// The loop's readiness notices are edge-triggered, and a notice that came
// while no wait of that direction was pending is not given again; but each
// wait that the loop begins registers the socket's events anew, which checks
// the readiness the socket has at that moment (tests/api/event_loop_test.cpp
// holds the loop to that), so libcurl never waits for bytes already there.

#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <map>
#include <memory>
#include <set>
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
  class Registry;

 public:
  struct Waiter;  // the awaiting task, resumed when the transfer ends

 private:

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* self, curl_socket_t socket);

  void watch(curl_socket_t socket, int what);
  void attach(const std::shared_ptr<Watch>& watch);
  void arm(const std::shared_ptr<Watch>& watch);
  void act(curl_socket_t socket, int events);
  void collect_finished();
  void fail(std::string why);
  void finish(CurlOutcome outcome);
  static void resume_if_over(Transfer& transfer);
  void detach_all();
  void unbind();  // lets go of every registration

  const CurlLibrary& curl_;
  CURLM* multi_;
  // What libcurl asks to be watched, kept between transfers: libcurl says
  // only what changes.
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::shared_ptr<Transfer> transfer_;  // while one runs
  std::set<curl_socket_t> opened_;       // the sockets opened through this loop and not yet closed
  asio::execution_context* context_ = nullptr;  // where the registrations are
  Registry* registry_ = nullptr;                // that context's, once a socket is registered
  CURL* easy_ = nullptr;
};

}  // namespace vlk::api
