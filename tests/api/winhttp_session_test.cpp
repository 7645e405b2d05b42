// The WinHTTP session against a small loopback server of the test's own,
// which records every request's bytes and answers from a script. Windows only
// (the stand-in service is built for Linux only).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>  // before <windows.h>, which would bring the old WinSock.h
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <windows.h>

#include "api/http_session.h"
#include "api/winhttp_library.h"
#include "runtime/runtime.h"

namespace vlk::api {
namespace {

using asio::ip::tcp;
using testing::HasSubstr;

// What the server does with one request.
struct Answer {
  std::string bytes;           // sent as they are
  bool close = false;          // close the connection after sending
  bool silent = false;         // never answer (the connection stays open)
  std::chrono::milliseconds delay{0};
};

Answer ok(std::string body, std::string extra_headers = "") {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra_headers +
          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
}

// Reads requests (head, then a Content-Length body), records them, answers
// each from the queue (an empty queue answers ok("{}")). A connection that
// never sends a whole head (a TLS hello) is held open without an answer.
class RawServer {
 public:
  RawServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~RawServer() {
    stopping_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    {
      std::lock_guard lock(mutex_);
      for (auto& socket : sockets_) socket->close(ignored);
    }
    thread_.join();
    for (auto& worker : workers_) worker.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void enqueue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      auto socket = std::make_shared<tcp::socket>(io_);
      asio::error_code error;
      acceptor_.accept(*socket, error);
      if (error) return;
      ++connections_;
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      workers_.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(tcp::socket& socket) {
    std::string buffer;
    char chunk[65536];
    asio::error_code error;
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        size_t got = socket.read_some(asio::buffer(chunk), error);
        if (error) return;
        buffer.append(chunk, got);
      }
      size_t length = 0;
      std::string head = buffer.substr(0, end + 4);
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(lower.substr(at + 17));
      }
      while (buffer.size() < end + 4 + length) {
        size_t got = socket.read_some(asio::buffer(chunk), error);
        if (error) return;
        buffer.append(chunk, got);
      }
      Answer answer = ok("{}");
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(buffer.substr(0, end + 4 + length));
        if (!answers_.empty()) {
          answer = std::move(answers_.front());
          answers_.pop_front();
        }
      }
      buffer.erase(0, end + 4 + length);
      if (answer.silent) continue;
      std::this_thread::sleep_for(answer.delay);
      asio::write(socket, asio::buffer(answer.bytes), error);
      if (error) return;
      if (answer.close) {
        socket.shutdown(tcp::socket::shutdown_both, error);
        return;
      }
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
};

void set_variable(const wchar_t* name, const std::string& value) {
  std::wstring wide(value.begin(), value.end());
  SetEnvironmentVariableW(name, value.empty() ? nullptr : wide.c_str());
}

class WinHttpSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"http_proxy", L"HTTP_PROXY", L"https_proxy", L"HTTPS_PROXY", L"all_proxy",
                                L"ALL_PROXY", L"no_proxy", L"NO_PROXY"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    auto opened = HttpSession::open();
    ASSERT_TRUE(opened) << opened.error().message();
    session = std::move(*opened);
  }
  void TearDown() override { set_connection_time_limit(kConnectionTimeLimit); }

  HttpRequest post(const std::string& url, std::string body = "{}") {
    return HttpRequest{true, url, {"content-type: application/json", "accept: */*"}, std::move(body)};
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

  // One exchange to its end, on a runtime of its own, as the client runs it.
  std::variant<HttpResponse, TransportFailure> perform(const HttpRequest& request) {
    runtime::Runtime runtime;
    std::optional<std::variant<HttpResponse, TransportFailure>> outcome;
    auto task = [this, &request, &outcome]() -> asio::awaitable<void> {
      outcome.emplace(co_await session->exchange(request));
    };
    asio::co_spawn(runtime.main_loop(), task(), asio::detached);
    runtime.main_loop().run();
    return std::move(*outcome);
  }

  RawServer server;
  std::unique_ptr<HttpSession> session;
};

TEST_F(WinHttpSessionTest, SendsTheRequestAsGivenAndNothingMore) {
  auto outcome = perform(post(base() + "/test?", R"({"message":"hi"})"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& sent = requests[0];
  // The empty query is kept; the path is not re-escaped.
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "POST /test? HTTP/1.1");
  EXPECT_THAT(sent, HasSubstr("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"));
  EXPECT_THAT(sent, HasSubstr("\r\nContent-Length: 16\r\n"));
  EXPECT_THAT(sent, HasSubstr("\r\ncontent-type: application/json\r\n"));
  EXPECT_THAT(sent, HasSubstr("\r\naccept: */*\r\n"));
  for (const char* absent : {"User-Agent", "user-agent", "Accept-Encoding", "Cookie", "Expect", "Pragma"}) {
    EXPECT_THAT(sent, testing::Not(HasSubstr(absent))) << absent;
  }
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"message\":\"hi\"}"));

  // A path that the URL serializer left with characters WinHTTP would escape.
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(perform(post(base() + "/a%20b/%7Bx%7D?q=%22&r=^"))));
  std::string second = server.requests().back();
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "POST /a%20b/%7Bx%7D?q=%22&r=^ HTTP/1.1");
}

TEST_F(WinHttpSessionTest, ResponsesArriveWholeOnOneKeptConnection) {
  server.enqueue(ok(R"({"response":"one"})", "Set-Cookie: id=1\r\n"));
  server.enqueue({"HTTP/1.1 302 Found\r\nLocation: /elsewhere?x\r\nContent-Length: 0\r\n\r\n"});
  server.enqueue({"HTTP/1.1 500 Oops\r\nContent-Type: text/plain; charset=iso-8859-1\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nup\xE9 d\r\n4\r\nown!\r\n0\r\n\r\n"});

  auto first = perform(post(base() + "/one"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(first));
  EXPECT_EQ(std::get<HttpResponse>(first).status, 200);
  EXPECT_EQ(std::get<HttpResponse>(first).body.view(), R"({"response":"one"})");
  EXPECT_EQ(std::get<HttpResponse>(first).content_type, "application/json");
  EXPECT_FALSE(std::get<HttpResponse>(first).location);

  // The redirect comes back to the caller, unfollowed.
  auto second = perform(post(base() + "/two"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(second));
  EXPECT_EQ(std::get<HttpResponse>(second).status, 302);
  EXPECT_EQ(std::get<HttpResponse>(second).location, "/elsewhere?x");

  auto third = perform(post(base() + "/three"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(third));
  EXPECT_EQ(std::get<HttpResponse>(third).status, 500);
  EXPECT_EQ(std::get<HttpResponse>(third).body.view(), "up\xE9 down!");
  EXPECT_EQ(std::get<HttpResponse>(third).content_type, "text/plain; charset=iso-8859-1");

  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);
  // No cookie went back.
  EXPECT_THAT(server.requests()[1], testing::Not(HasSubstr("Cookie")));
}

TEST_F(WinHttpSessionTest, FailuresSayWhetherTheHeadHadArrived) {
  // A body cut short after its head.
  server.enqueue({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"response\":", true});
  auto cut = perform(post(base() + "/cut"));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(cut));
  EXPECT_TRUE(std::get<TransportFailure>(cut).head_received);
  EXPECT_THAT(std::get<TransportFailure>(cut).causes, testing::Contains(HasSubstr("88 bytes remaining")));

  // A connection closed without an answer.
  server.enqueue({"", true});
  auto closed = perform(post(base() + "/closed"));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(closed));
  EXPECT_FALSE(std::get<TransportFailure>(closed).head_received);

  // Nobody listening.
  uint16_t free_port;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    free_port = probe.local_endpoint().port();
  }
  auto refused = perform(post("http://127.0.0.1:" + std::to_string(free_port) + "/x"));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(refused));
  EXPECT_FALSE(std::get<TransportFailure>(refused).head_received);
  EXPECT_EQ(std::get<TransportFailure>(refused).causes,
            std::vector<std::string>{"connection refused or host unreachable (os error 12029)"});
}

TEST_F(WinHttpSessionTest, OnlyTheConnectionPhaseIsBounded) {
  set_connection_time_limit(std::chrono::milliseconds(700));
  // A TLS handshake that the peer never answers.
  auto start = std::chrono::steady_clock::now();
  auto hung = perform(post("https://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  auto spent = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(hung));
  const auto& failure = std::get<TransportFailure>(hung);
  EXPECT_FALSE(failure.head_received);
  ASSERT_FALSE(failure.causes.empty());
  EXPECT_THAT(failure.causes[0], HasSubstr("connection not established within 700 ms: timed out"));
  EXPECT_THAT(failure.causes[0], HasSubstr("TLS handshake"));
  EXPECT_LT(spent, std::chrono::seconds(10));

  // An answer slower than the limit is waited for.
  server.enqueue(ok(R"({"response":"late"})"));
  Answer late = ok(R"({"response":"late"})");
  late.delay = std::chrono::milliseconds(1500);
  server.enqueue(late);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(perform(post(base() + "/first"))));
  auto slow = perform(post(base() + "/slow"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(slow)) << testing::PrintToString(std::get<TransportFailure>(slow).causes);
  EXPECT_EQ(std::get<HttpResponse>(slow).body.view(), R"({"response":"late"})");
}

// A peer that keeps the connection phase going without ever finishing it:
// as a proxy it answers CONNECT after `step`; then, after the client's TLS
// hello, it sends the head of one long TLS handshake record and then one of
// its bytes every `step`. Each read of the client's is answered within
// `step`, so only a deadline for the whole phase ends it.
class TricklingPeer {
 public:
  TricklingPeer(bool proxy, std::chrono::milliseconds step)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), socket_(io_) {
    thread_ = std::thread([this, proxy, step] { serve(proxy, step); });
  }
  ~TricklingPeer() {
    stopping_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    socket_.close(ignored);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve(bool proxy, std::chrono::milliseconds step) {
    asio::error_code error;
    acceptor_.accept(socket_, error);
    if (error) return;
    std::string received;
    char chunk[4096];
    if (proxy) {
      while (received.find("\r\n\r\n") == std::string::npos) {
        size_t got = socket_.read_some(asio::buffer(chunk), error);
        if (error) return;
        received.append(chunk, got);
      }
      if (!pause(step)) return;
      asio::write(socket_, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), error);
      if (error) return;
    }
    socket_.read_some(asio::buffer(chunk), error);  // the client's hello
    if (error) return;
    // A handshake record (type 22, TLS 1.2) of 16000 bytes, sent a byte a step.
    const unsigned char record_head[] = {0x16, 0x03, 0x03, 0x3E, 0x80, 0x02};
    for (unsigned char byte : record_head) {
      if (!pause(step)) return;
      asio::write(socket_, asio::buffer(&byte, 1), error);
      if (error) return;
    }
    for (;;) {
      if (!pause(step)) return;
      const unsigned char filler = 0;
      asio::write(socket_, asio::buffer(&filler, 1), error);
      if (error) return;
    }
  }
  bool pause(std::chrono::milliseconds step) {
    for (auto until = std::chrono::steady_clock::now() + step; std::chrono::steady_clock::now() < until;) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stopping_;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

TEST_F(WinHttpSessionTest, OneDeadlineBoundsTheWholeConnectionPhase) {
  // Each step takes two thirds of the limit: inside the limit for any one
  // read, past it for the phase as a whole.
  const auto limit = std::chrono::milliseconds(1500);
  set_connection_time_limit(limit);
  for (bool proxied : {false, true}) {
    TricklingPeer peer(proxied, limit * 2 / 3);
    std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/x";
    if (proxied) {
      set_variable(L"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(peer.port()));
      url = "https://localhost:1/x";
    }
    auto start = std::chrono::steady_clock::now();
    auto outcome = perform(post(url));
    auto spent = std::chrono::steady_clock::now() - start;
    set_variable(L"HTTPS_PROXY", "");
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome)) << proxied;
    const auto& failure = std::get<TransportFailure>(outcome);
    EXPECT_FALSE(failure.head_received);
    ASSERT_FALSE(failure.causes.empty());
    EXPECT_THAT(failure.causes[0], HasSubstr("connection not established within 1500 ms: timed out")) << proxied;
    if (proxied) {
      EXPECT_THAT(failure.causes[0], HasSubstr("proxy http://127.0.0.1:" + std::to_string(peer.port())));
    }
    // At the deadline, not when the peer gives up (it never does).
    EXPECT_GE(spent, limit) << proxied;
    EXPECT_LT(spent, limit * 3) << proxied;
  }
}

TEST_F(WinHttpSessionTest, ProxyVariablesRouteRequestsThroughTheProxy) {
  // The service is named "localhost" so that it differs from the proxy's
  // host by name: one WinHTTP implementation (Wine) compares only the names.
  RawServer proxy;
  set_variable(L"HTTP_PROXY", "http://us%40er:se%3Acret@127.0.0.1:" + std::to_string(proxy.port()));
  auto via = perform(post("http://localhost:" + std::to_string(server.port()) + "/x?"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(via));
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string sent = proxy.requests()[0];
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")),
            "POST http://localhost:" + std::to_string(server.port()) + "/x? HTTP/1.1");
  // base64("us@er:se:cret")
  EXPECT_THAT(sent, HasSubstr("\r\nProxy-Authorization: Basic dXNAZXI6c2U6Y3JldA==\r\n"));
  EXPECT_TRUE(server.requests().empty());

  set_variable(L"NO_PROXY", "localhost");
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(
      perform(post("http://localhost:" + std::to_string(server.port()) + "/direct"))));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
  set_variable(L"NO_PROXY", "");

  // A proxy that is not there: the cause names it, without its credentials.
  set_variable(L"HTTP_PROXY", "http://user:secret@127.0.0.1:9");
  auto down = perform(post("http://localhost:" + std::to_string(server.port()) + "/x"));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(down));
  EXPECT_EQ(std::get<TransportFailure>(down).causes,
            std::vector<std::string>{"proxy http://127.0.0.1:9: connection refused or host unreachable (os error 12029)"});
  set_variable(L"HTTP_PROXY", "");
}

// The user's Internet Settings, read from a stand-in HKEY_CURRENT_USER: a
// key of the test's own takes its place for this process only.
class InternetSettingsOverride {
 public:
  InternetSettingsOverride() {
    root_name_ = L"Software\\vlk-winhttp-test-" + std::to_wstring(GetCurrentProcessId());
    RegCreateKeyExW(HKEY_CURRENT_USER, root_name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    RegCreateKeyExW(root_, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &settings_, nullptr);
    overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, root_) == ERROR_SUCCESS;
  }
  ~InternetSettingsOverride() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(settings_);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, root_name_.c_str());
  }
  bool overridden() const { return overridden_; }
  void set(const wchar_t* name, DWORD value) {
    RegSetValueExW(settings_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  void set(const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(settings_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

 private:
  std::wstring root_name_;
  HKEY root_ = nullptr;
  HKEY settings_ = nullptr;
  bool overridden_ = false;
};

TEST_F(WinHttpSessionTest, TheInternetSettingsProxyIsUsedWhenNoVariableNamesOne) {
  InternetSettingsOverride registry;
  ASSERT_TRUE(registry.overridden());
  RawServer proxy;
  std::wstring port = std::to_wstring(proxy.port());
  registry.set(L"ProxyEnable", 1);
  registry.set(L"ProxyServer", L"https=127.0.0.1:9;http=127.0.0.1:" + port);
  std::string service = "http://localhost:" + std::to_string(server.port());

  ASSERT_TRUE(std::holds_alternative<HttpResponse>(perform(post(service + "/via"))));
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].substr(0, proxy.requests()[0].find("\r\n")), "POST " + service + "/via HTTP/1.1");

  // "<local>": a host name without a dot goes direct.
  registry.set(L"ProxyOverride", L"*.example;<local>");
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(perform(post(service + "/direct"))));
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);
  registry.set(L"ProxyOverride", std::wstring());  // not L"": MinGW's g++ 12 warns wrongly about its copy

  // A proxy variable wins.
  RawServer other_proxy;
  set_variable(L"http_proxy", "http://127.0.0.1:" + std::to_string(other_proxy.port()));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(perform(post(service + "/variable"))));
  set_variable(L"http_proxy", "");
  EXPECT_EQ(other_proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);

  // Switched off: direct.
  registry.set(L"ProxyEnable", 0);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(perform(post(service + "/off"))));
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Failing stand-ins for the WinHTTP calls made before a request is sent; the
// real functions are kept to be put back and to serve the other options.
WinHttpLibrary real_functions;

HINTERNET WINAPI failing_connect(HINTERNET, LPCWSTR, INTERNET_PORT, DWORD) {
  SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
  return nullptr;
}
HINTERNET WINAPI failing_open_request(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD) {
  SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
  return nullptr;
}
BOOL WINAPI failing_context_option(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  if (option != WINHTTP_OPTION_CONTEXT_VALUE) return real_functions.SetOption(handle, option, buffer, length);
  SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
  return FALSE;
}
WINHTTP_STATUS_CALLBACK WINAPI failing_status_callback(HINTERNET, WINHTTP_STATUS_CALLBACK, DWORD, DWORD_PTR) {
  SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
  return WINHTTP_INVALID_STATUS_CALLBACK;
}

// Every failed request frees its exchange (its read buffer and two event
// handles): the ones that fail before WinHTTP holds a share, and the ones
// WinHTTP releases with its last callback, which may come a little after the
// request has returned.
TEST_F(WinHttpSessionTest, FailedRequestsFreeTheirExchanges) {
  WinHttpLibrary* functions = winhttp_library_for_tests();
  ASSERT_NE(functions, nullptr);
  real_functions = *functions;
  const int before = live_winhttp_exchanges();
  const auto settled = [before] {
    for (int i = 0; i < 1000 && live_winhttp_exchanges() != before; ++i) Sleep(10);
    return live_winhttp_exchanges();
  };

  struct Case {
    const char* name;
    void (*break_it)(WinHttpLibrary&);
  } cases[] = {
      {"the connection handle", [](WinHttpLibrary& f) { f.Connect = &failing_connect; }},
      {"the request handle", [](WinHttpLibrary& f) { f.OpenRequest = &failing_open_request; }},
      {"the context value", [](WinHttpLibrary& f) { f.SetOption = &failing_context_option; }},
      {"the status callback", [](WinHttpLibrary& f) { f.SetStatusCallback = &failing_status_callback; }},
  };
  uint16_t port = 1;  // a new connection handle for each case: nothing is ever sent there
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      c.break_it(*functions);
      auto outcome = perform(post("http://127.0.0.1:" + std::to_string(port++) + "/x"));
      *functions = real_functions;
      ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome)) << c.name;
      EXPECT_THAT(std::get<TransportFailure>(outcome).causes.back(), HasSubstr("12004")) << c.name;
      EXPECT_EQ(settled(), before) << c.name;
    }
  }

  // Failures after sending: a cut body and a closed connection.
  server.enqueue({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", true});
  server.enqueue({"", true});
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::holds_alternative<TransportFailure>(perform(post(base() + "/x"))));
    EXPECT_EQ(settled(), before);
  }
  // And a success, for contrast.
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(perform(post(base() + "/x"))));
  EXPECT_EQ(settled(), before);
}

}  // namespace
}  // namespace vlk::api
