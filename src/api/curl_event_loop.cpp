#include "api/curl_event_loop.h"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace vlk::api {

// One socket that libcurl wants watched. The descriptor registers the socket
// with the loop; it never owns the socket (libcurl closes it). For the
// connection sockets that this loop opened for libcurl, the registration is
// kept from one transfer to the next (a pooled connection is watched again
// at once); it ends when libcurl closes the socket, through this loop.
struct CurlEventLoop::Watch {
  curl_socket_t socket;
  bool ours = false;  // opened and closed through this loop's callbacks
  int wanted = 0;     // CURL_POLL_IN, CURL_POLL_OUT, CURL_POLL_INOUT, or 0
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;  // registered on the bound context
  bool attached = false;  // a transfer runs and this socket is still libcurl's
  bool waiting_in = false, waiting_out = false;
  // A wait for writing adds writability to the registration for good, and
  // each later wait (for reading too) would then report the writable socket
  // once more; such a registration is made anew for the next transfer.
  bool waited_to_write = false;
  // Counts the times the watch was let go: a wait begun before is stale.
  unsigned epoch = 0;

  // Ends the waits of the transfer; the registration stays.
  void let_go() {
    attached = false;
    if ((waiting_in || waiting_out) && descriptor) descriptor->cancel();
    waiting_in = waiting_out = false;
    ++epoch;
  }
  // Ends the waits and the registration; the socket stays open.
  void unregister() {
    let_go();
    if (descriptor) descriptor->release();
    descriptor.reset();
    waited_to_write = false;
  }
};

// Lets go of the loops' registrations on an execution context when the
// context shuts down: its services are shut down newest first, and this one
// is made only once the context's reactor exists, so the registrations are
// still valid when they are let go.
class CurlEventLoop::Registry final : public asio::execution_context::service {
 public:
  using key_type = Registry;
  static inline asio::execution_context::id id;
  explicit Registry(asio::execution_context& context) : asio::execution_context::service(context) {}
  std::set<CurlEventLoop*> loops;

 private:
  void shutdown() override {
    const std::set<CurlEventLoop*> bound = loops;
    for (CurlEventLoop* loop : bound) loop->unbind();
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
  // Called last by a handler of the task's own loop: the task goes on at
  // once, on this thread, instead of after another turn of the loop.
  void resume() override {
    auto executor = asio::get_associated_executor(handler);
    asio::dispatch(executor, std::move(handler));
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
  bool adding = false;            // inside curl_multi_add_handle
  bool due_after_adding = false;  // libcurl asked to act once adding returns
};

CurlEventLoop::CurlEventLoop(const CurlLibrary& curl) : curl_(curl), multi_(curl.multi_init()) {
  if (multi_ == nullptr) return;
  curl_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEventLoop::on_socket);
  curl_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEventLoop::on_timer);
  curl_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlEventLoop::~CurlEventLoop() {
  detach_all();
  unbind();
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
  transfer->due_after_adding = false;
  auto on_due = [loop, transfer, epoch](const asio::error_code& error) {
    if (error || transfer->over || epoch != transfer->timer_epoch) return;
    loop->act(CURL_SOCKET_TIMEOUT, 0);
    resume_if_over(*transfer);
  };
  if (timeout_ms < 0) {
    transfer->timer.cancel();
  } else if (timeout_ms == 0 && transfer->adding) {
    // Asked for while the transfer is being added (which is how libcurl
    // starts every transfer): libcurl acts as soon as adding returns.
    transfer->due_after_adding = true;
  } else if (timeout_ms == 0) {
    // Due at once: the next turn of the loop, without setting the system
    // timer. libcurl must not be called back from inside this callback.
    asio::post(transfer->executor, [on_due] { on_due(asio::error_code()); });
  } else {
    transfer->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    transfer->timer.async_wait(on_due);
  }
  return 0;
}

curl_socket_t CurlEventLoop::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* loop = static_cast<CurlEventLoop*>(self);
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket < 0) return CURL_SOCKET_BAD;
  // A watch under this number belongs to a socket closed without a word to
  // this loop: its registration died with that socket and is dropped, so
  // that the new socket is registered afresh.
  if (auto found = loop->watches_.find(socket); found != loop->watches_.end()) {
    found->second->unregister();
    loop->watches_.erase(found);
  }
  loop->opened_.insert(socket);
  return socket;
}

int CurlEventLoop::on_close_socket(void* self, curl_socket_t socket) {
  auto* loop = static_cast<CurlEventLoop*>(self);
  // The registration ends while the socket is still open: once closed, its
  // number may be given to another file at once.
  if (auto found = loop->watches_.find(socket); found != loop->watches_.end()) {
    found->second->unregister();
    loop->watches_.erase(found);
  }
  loop->opened_.erase(socket);
  return ::close(socket) == 0 ? 0 : 1;
}

void CurlEventLoop::watch(curl_socket_t socket, int what) {
  auto found = watches_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    if (found == watches_.end()) return;
    found->second->wanted = 0;
    if (found->second->ours) {
      // Kept registered until libcurl closes it through this loop.
      found->second->let_go();
    } else {
      // Any other socket (a name resolver's) may be closed without a word
      // to this loop: its registration ends now.
      found->second->unregister();
      watches_.erase(found);
    }
    return;
  }
  if (found == watches_.end()) {
    auto made = std::make_shared<Watch>(Watch{socket});
    made->ours = opened_.count(socket) != 0;
    found = watches_.emplace(socket, std::move(made)).first;
  }
  found->second->wanted = what;
  if (transfer_ && !transfer_->outcome) attach(found->second);
}

void CurlEventLoop::attach(const std::shared_ptr<Watch>& watch) {
  if (!watch->descriptor) {
    watch->descriptor = std::make_unique<asio::posix::stream_descriptor>(transfer_->executor);
    asio::error_code error;
    watch->descriptor->assign(watch->socket, error);
    if (error) {
      watch->descriptor.reset();
      fail("cannot watch the connection's socket: " + error.message());
      return;
    }
    // Made after the descriptor, and so after the context's reactor.
    if (registry_ == nullptr) {
      registry_ = &asio::use_service<Registry>(asio::query(transfer_->executor, asio::execution::context));
      registry_->loops.insert(this);
    }
  }
  watch->attached = true;
  arm(watch);
}

void CurlEventLoop::arm(const std::shared_ptr<Watch>& watch) {
  for (bool reading : {true, false}) {
    bool& waiting = reading ? watch->waiting_in : watch->waiting_out;
    if ((watch->wanted & (reading ? CURL_POLL_IN : CURL_POLL_OUT)) == 0 || waiting) continue;
    waiting = true;
    auto on_ready = [this, watch, reading, epoch = watch->epoch, transfer = transfer_](const asio::error_code& error) {
      // A socket given back to libcurl, or a transfer that has ended, is
      // nothing more to this loop.
      if (epoch != watch->epoch || !watch->attached) return;
      (reading ? watch->waiting_in : watch->waiting_out) = false;
      if (error == asio::error::operation_aborted) return;
      act(watch->socket, error ? CURL_CSELECT_ERR : (reading ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
      if (watch->attached && !transfer->outcome) arm(watch);
      resume_if_over(*transfer);
    };
    if (!reading) watch->waited_to_write = true;
    watch->descriptor->async_wait(reading ? asio::posix::stream_descriptor::wait_read
                                          : asio::posix::stream_descriptor::wait_write,
                                  on_ready);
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
  // The task is resumed by the handler that let libcurl act, once that
  // handler is done with the loop (resume_if_over): the task may start its
  // next transfer right away.
  transfer_->outcome = std::move(outcome);
}

void CurlEventLoop::resume_if_over(Transfer& transfer) {
  if (!transfer.outcome) return;
  if (auto waiter = std::move(transfer.waiter)) waiter->resume();
}

void CurlEventLoop::detach_all() {
  if (transfer_) {
    transfer_->over = true;
    transfer_->timer.cancel();
    transfer_->working = asio::any_io_executor();
  }
  for (auto watch = watches_.begin(); watch != watches_.end();) {
    if (watch->second->ours && !watch->second->waited_to_write) {
      watch->second->let_go();
      ++watch;
    } else if (watch->second->ours) {
      watch->second->unregister();  // registered anew when next watched
      ++watch;
    } else {
      watch->second->unregister();
      watch = watches_.erase(watch);
    }
  }
  transfer_.reset();
  easy_ = nullptr;
}

void CurlEventLoop::unbind() {
  for (auto& [socket, watch] : watches_) watch->unregister();
  if (registry_ != nullptr) registry_->loops.erase(this);
  registry_ = nullptr;
  context_ = nullptr;
}

asio::awaitable<CurlOutcome> CurlEventLoop::run(CURL* easy) {
  if (multi_ == nullptr) co_return CurlOutcome{CURLE_FAILED_INIT, "libcurl cannot make a multi handle"};
  auto executor = co_await asio::this_coro::executor;
  // Registrations made on another context are let go first.
  asio::execution_context* context = &asio::query(executor, asio::execution::context);
  if (context != context_) {
    unbind();
    context_ = context;
  }
  curl_.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlEventLoop::on_open_socket);
  curl_.easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_.easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEventLoop::on_close_socket);
  curl_.easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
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
  transfer->adding = true;
  const CURLMcode added = curl_.multi_add_handle(multi_, easy);
  transfer->adding = false;
  if (added != CURLM_OK) {
    fail(std::string("libcurl cannot start the transfer: ") + curl_.multi_strerror(added));
  } else if (transfer->due_after_adding && !transfer->outcome) {
    transfer->due_after_adding = false;
    act(CURL_SOCKET_TIMEOUT, 0);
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
