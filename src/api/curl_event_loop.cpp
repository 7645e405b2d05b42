#include "api/curl_event_loop.h"

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <poll.h>

namespace vlk::api {

// One socket that libcurl wants watched. The descriptor exists only while a
// transfer runs; it never owns the socket (libcurl closes it).
struct CurlEventLoop::Watch {
  curl_socket_t socket;
  int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;
  bool attached = false;  // a transfer runs and this socket is still libcurl's
  bool waiting_in = false, waiting_out = false;
  // Counts the times the watch was let go: a wait begun before is stale.
  unsigned epoch = 0;

  void let_go() {
    attached = false;
    waiting_in = waiting_out = false;
    ++epoch;
    if (descriptor) descriptor->release();  // cancels its waits; the socket stays open
  }
};

// The task that awaits the end of a transfer, to be resumed on its executor.
struct CurlEventLoop::Waiter {
  virtual ~Waiter() = default;
  virtual void resume() = 0;
};

namespace {

template <class Handler>
struct HandlerWaiter final : CurlEventLoop::Waiter {
  explicit HandlerWaiter(Handler handler) : handler(std::move(handler)) {}
  void resume() override {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, std::move(handler));
  }
  Handler handler;
};

}  // namespace

struct CurlEventLoop::Transfer {
  explicit Transfer(const asio::any_io_executor& executor)
      : executor(executor),
        // Counted as the loop's work until the transfer ends, whatever is
        // awaited meanwhile.
        working(asio::prefer(executor, asio::execution::outstanding_work.tracked)),
        timer(executor) {}
  asio::any_io_executor executor;
  asio::any_io_executor working;
  asio::steady_timer timer;  // libcurl's own timeout
  std::unique_ptr<Waiter> waiter;
  std::optional<CurlOutcome> outcome;
  bool over = false;
  unsigned timer_epoch = 0;  // counts libcurl's timeouts: only the last one is due
};

namespace {

// Readiness as it is now (level), without waiting.
bool ready_now(curl_socket_t socket, bool for_reading) {
  pollfd watched{socket, static_cast<short>(for_reading ? POLLIN : POLLOUT), 0};
  return ::poll(&watched, 1, 0) > 0;
}

}  // namespace

CurlEventLoop::CurlEventLoop(const CurlLibrary& curl) : curl_(curl), multi_(curl.multi_init()) {
  if (multi_ == nullptr) return;
  curl_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEventLoop::on_socket);
  curl_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEventLoop::on_timer);
  curl_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlEventLoop::~CurlEventLoop() {
  detach_all();
  // Closing the pooled connections tells of their sockets once more.
  if (multi_ != nullptr) curl_.multi_cleanup(multi_);
}

int CurlEventLoop::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  static_cast<CurlEventLoop*>(self)->watch(socket, what);
  return 0;
}

int CurlEventLoop::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* loop = static_cast<CurlEventLoop*>(self);
  // Between transfers nothing is due: adding the next transfer sets the timer again.
  if (!loop->transfer_) return 0;
  std::shared_ptr<Transfer> transfer = loop->transfer_;
  // Each call replaces the timeout before it.
  const unsigned epoch = ++transfer->timer_epoch;
  auto on_due = [loop, transfer, epoch](const asio::error_code& error) {
    if (error || transfer->over || epoch != transfer->timer_epoch) return;
    loop->act(CURL_SOCKET_TIMEOUT, 0);
  };
  if (timeout_ms < 0) {
    transfer->timer.cancel();
  } else if (timeout_ms == 0) {
    // Due at once (libcurl asks for that to start every transfer): the next
    // turn of the loop, without setting the system timer. libcurl must not be
    // called back from inside this callback.
    asio::post(transfer->executor, [on_due] { on_due(asio::error_code()); });
  } else {
    transfer->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    transfer->timer.async_wait(on_due);
  }
  return 0;
}

void CurlEventLoop::watch(curl_socket_t socket, int what) {
  auto found = watches_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    if (found == watches_.end()) return;
    found->second->let_go();
    watches_.erase(found);
    return;
  }
  if (found == watches_.end()) found = watches_.emplace(socket, std::make_shared<Watch>(Watch{socket})).first;
  found->second->wanted = what;
  if (transfer_ && !transfer_->outcome) {
    if (!found->second->attached) {
      attach(found->second);
    } else {
      arm(found->second);
    }
  }
}

void CurlEventLoop::attach(const std::shared_ptr<Watch>& watch) {
  if (!watch->descriptor) watch->descriptor = std::make_unique<asio::posix::stream_descriptor>(transfer_->executor);
  asio::error_code error;
  watch->descriptor->assign(watch->socket, error);
  if (error) {
    watch->descriptor.reset();
    fail("cannot watch the connection's socket: " + error.message());
    return;
  }
  watch->attached = true;
  arm(watch);
}

void CurlEventLoop::arm(const std::shared_ptr<Watch>& watch) {
  for (bool reading : {true, false}) {
    bool& waiting = reading ? watch->waiting_in : watch->waiting_out;
    if ((watch->wanted & (reading ? CURL_POLL_IN : CURL_POLL_OUT)) == 0 || waiting) continue;
    waiting = true;
    auto on_ready = [this, watch, reading, epoch = watch->epoch](const asio::error_code& error) {
      // A socket given back to libcurl, or a transfer that has ended, is
      // nothing more to this loop.
      if (epoch != watch->epoch || !watch->attached) return;
      (reading ? watch->waiting_in : watch->waiting_out) = false;
      if (error == asio::error::operation_aborted) return;
      act(watch->socket, error ? CURL_CSELECT_ERR : (reading ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
      if (watch->attached && !transfer_->outcome) arm(watch);
    };
    if (ready_now(watch->socket, reading)) {
      asio::post(transfer_->executor, [on_ready] { on_ready(asio::error_code()); });
    } else {
      watch->descriptor->async_wait(reading ? asio::posix::stream_descriptor::wait_read
                                            : asio::posix::stream_descriptor::wait_write,
                                    on_ready);
    }
  }
}

void CurlEventLoop::act(curl_socket_t socket, int events) {
  int running = 0;
  CURLMcode code = curl_.multi_socket_action(multi_, socket, events, &running);
  if (code != CURLM_OK) {
    fail(std::string("libcurl cannot go on with the transfer: ") + curl_.multi_strerror(code));
    return;
  }
  collect_finished();
}

void CurlEventLoop::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_ && transfer_ && !transfer_->outcome) {
      finish(CurlOutcome{message->data.result, {}});
    }
  }
}

void CurlEventLoop::fail(std::string why) {
  if (!transfer_ || transfer_->outcome) return;
  finish(CurlOutcome{CURLE_FAILED_INIT, std::move(why)});
}

void CurlEventLoop::finish(CurlOutcome outcome) {
  transfer_->outcome = std::move(outcome);
  if (auto waiter = std::move(transfer_->waiter)) waiter->resume();
}

void CurlEventLoop::detach_all() {
  if (transfer_) {
    transfer_->over = true;
    transfer_->timer.cancel();
    transfer_->working = asio::any_io_executor();
  }
  for (auto& [socket, watch] : watches_) {
    watch->let_go();
    watch->descriptor.reset();
  }
  transfer_.reset();
  easy_ = nullptr;
}

asio::awaitable<CurlOutcome> CurlEventLoop::run(CURL* easy) {
  if (multi_ == nullptr) co_return CurlOutcome{CURLE_FAILED_INIT, "libcurl cannot make a multi handle"};
  auto executor = co_await asio::this_coro::executor;
  auto transfer = std::make_shared<Transfer>(executor);
  transfer_ = transfer;
  easy_ = easy;
  // Whichever way this ends (the loop may be destroyed with the task), the
  // transfer leaves the multi handle and the loop's objects are let go.
  struct Done {
    CurlEventLoop* loop;
    CURL* easy;
    ~Done() {
      loop->curl_.multi_remove_handle(loop->multi_, easy);
      loop->detach_all();
    }
  } done{this, easy};

  for (auto& [socket, watch] : watches_) {
    if (!transfer->outcome) attach(watch);
  }
  // Adding the transfer sets libcurl's timer to fire at once: that starts it.
  if (CURLMcode added = curl_.multi_add_handle(multi_, easy); added != CURLM_OK) {
    fail(std::string("libcurl cannot start the transfer: ") + curl_.multi_strerror(added));
  }
  if (!transfer->outcome) {
    auto await_end = [&transfer](auto handler) {
      transfer->waiter = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(await_end, asio::use_awaitable);
  }
  co_return *transfer->outcome;
}

}  // namespace vlk::api
