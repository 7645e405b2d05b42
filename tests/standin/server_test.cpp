// The stand-in server seen from a raw socket: its service answers, how it
// keeps connections, reads bodies and records requests, and each scripted
// misbehaviour.

#include "standin/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "raw_http_connection.h"

namespace vlk::standin {
namespace {

using namespace std::chrono_literals;
using testing::ParsedResponse;
using testing::RawConnection;

// Records a non-fatal failure with the start error and returns null in that case, so callers must
// assert the result is non-null before use.
std::unique_ptr<Server> start_server(ServerOptions options = {}) {
  auto server = Server::start(std::move(options));
  if (!server) ADD_FAILURE() << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// A stand-in in proxy mode that treats CONNECT requests as `tunnels` says.
std::unique_ptr<Server> start_proxy(Tunnels tunnels = Tunnels::refuse_403) {
  ServerOptions options;
  options.proxy = true;
  options.tunnels = tunnels;
  return start_server(std::move(options));
}

// Content-Length is taken from the body size. Each line in extra_headers must end in CRLF, since
// the text is spliced between Host and Content-Type.
std::string post(std::string_view target, std::string_view body, std::string_view extra_headers = "") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Each test gets a server started with default options, reachable at server_->port().
class StandinServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = start_server();
    ASSERT_NE(server_, nullptr);
  }

  // Sends `request` on a fresh connection and reads one response.
  std::optional<ParsedResponse> exchange(const std::string& request) {
    // A new connection per call, so earlier exchanges cannot affect it. The connection closes when
    // it leaves scope.
    RawConnection connection(server_->port());
    EXPECT_TRUE(connection.connected());
    connection.send(request);
    return connection.read_response();
  }

  std::unique_ptr<Server> server_;
};

struct EndpointCase {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  int status;
  const char* content_type;
  const char* reply;  // exact body, or for plain-text answers its first bytes
};

TEST_F(StandinServer, AnswersEachEndpointLikeTheService) {
  const EndpointCase cases[] = {
      {"chat", "POST", "/api/agents/chat", R"({"message":"hello","context":null})", 200, "application/json",
       R"({"response":"You said: hello"})"},
      {"chat escapes its reply", "POST", "/api/agents/chat",
       "{\"message\":\"q\\\"b\\\\t\\tn\\nc\\u001b\xC3\xA9/\\ud83d\\ude00\",\"context\":null}", 200,
       "application/json",
       "{\"response\":\"You said: q\\\"b\\\\t\\tn\\nc\\u001b\xC3\xA9/\xF0\x9F\x98\x80\"}"},
      {"chat with string context", "POST", "/api/agents/chat", R"({"context":"c","message":""})", 200,
       "application/json", R"({"response":"You said: "})"},
      {"agent", "POST", "/api/agents/security", R"({"agent":"security","task":"scan the repo"})", 200,
       "application/json", R"({"response":"Agent security received task: scan the repo"})"},
      {"agent with an escaped name", "POST", "/api/agents/code%20review",
       R"({"agent":"code review","task":"t"})", 200, "application/json",
       R"({"response":"Agent code review received task: t"})"},
      {"build", "POST", "/api/agents/build", R"({"prompt":"a notes service","output_dir":"."})", 200,
       "application/json",
       R"({"result":"Generated 4 files in . for: a notes service","files_created":)"
       R"(["./README.md","./requirements.txt","./notes_service.py","./test_notes_service.py"]})"},
      {"build in rust into a folder with a slash", "POST", "/api/agents/build",
       R"({"prompt":"Rust CLI","output_dir":"out/"})", 200, "application/json",
       R"({"result":"Generated 4 files in out/ for: Rust CLI","files_created":)"
       R"(["out/README.md","out/Cargo.toml","out/src/main.rs","out/tests/cli.rs"]})"},
      {"base path before the endpoint", "POST", "/v1/api/agents/chat?x=1", R"({"message":"m","context":null})",
       200, "application/json", R"({"response":"You said: m"})"},
      {"double slash from a trailing slash", "POST", "//api/agents/chat", R"({"message":"m","context":null})",
       200, "application/json", R"({"response":"You said: m"})"},
      {"body is not JSON", "POST", "/api/agents/chat", "hello", 400, "text/plain; charset=utf-8",
       "bad request: body is not JSON"},
      {"trailing data after JSON", "POST", "/api/agents/chat", R"({"message":"m"} x)", 400,
       "text/plain; charset=utf-8", "bad request: body is not JSON"},
      {"member of the wrong type", "POST", "/api/agents/chat", R"({"message":5})", 400,
       "text/plain; charset=utf-8", "bad request: a chat request needs a string member \"message\""},
      {"missing member", "POST", "/api/agents/build", R"({"prompt":"p"})", 400, "text/plain; charset=utf-8",
       "bad request: a build request needs a string member \"output_dir\""},
      {"context of the wrong type", "POST", "/api/agents/chat", R"({"message":"m","context":1})", 400,
       "text/plain; charset=utf-8", "bad request: \"context\" must be a string or null"},
      {"invalid UTF-8 in a string", "POST", "/api/agents/chat", "{\"message\":\"\xC3\"}", 400,
       "text/plain; charset=utf-8", "bad request: body is not JSON"},
      {"lone surrogate escape", "POST", "/api/agents/chat", R"({"message":"\ud800"})", 400,
       "text/plain; charset=utf-8", "bad request: body is not JSON"},
      {"unknown path", "POST", "/somewhere", "{}", 404, "text/plain; charset=utf-8", "not found: /somewhere"},
      {"nested agent path", "POST", "/api/agents/a/b", "{}", 404, "text/plain; charset=utf-8", "not found"},
      {"wrong method", "GET", "/api/agents/chat", "", 405, "text/plain; charset=utf-8",
       "method not allowed: use POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The GET case has an empty body and so sends Content-Length: 0.
    std::string request = std::string(c.method) + " " + c.target +
                          " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(strlen(c.body)) +
                          "\r\n\r\n" + c.body;
    auto response = exchange(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->header("content-type"), c.content_type);
    // Success bodies must match exactly. Error bodies are checked only for their start, since
    // rfind(reply, 0) == 0 is a prefix test, and for a final newline.
    if (c.status == 200) {
      EXPECT_EQ(response->body, c.reply);
    } else {
      EXPECT_EQ(response->body.rfind(c.reply, 0), 0u) << response->body;
      EXPECT_EQ(response->body.back(), '\n');
    }
  }
  // A bare GET with no Content-Length, used to check that the 405 names POST in Allow.
  auto wrong_method = exchange("GET /api/agents/chat HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->header("allow"), "POST");
}

TEST_F(StandinServer, KeepsOneConnectionForSeveralRequests) {
  RawConnection connection(server_->port());
  connection.send(post("/api/agents/chat", R"({"message":"one","context":null})"));
  auto first = connection.read_response();
  connection.send(post("/api/agents/chat", R"({"message":"two","context":null})"));
  auto second = connection.read_response();
  // Two requests in one write (pipelined) are answered in order as well.
  connection.send(post("/api/agents/chat", R"({"message":"three","context":null})") +
                  post("/api/agents/chat", R"({"message":"four","context":null})"));
  auto third = connection.read_response();
  auto fourth = connection.read_response();
  ASSERT_TRUE(first && second && third && fourth);
  EXPECT_EQ(first->body, R"({"response":"You said: one"})");
  EXPECT_EQ(second->body, R"({"response":"You said: two"})");
  EXPECT_EQ(third->body, R"({"response":"You said: three"})");
  EXPECT_EQ(fourth->body, R"({"response":"You said: four"})");
  // A kept-alive HTTP/1.1 answer carries no Connection header.
  EXPECT_FALSE(first->header("connection"));

  // All four requests, pipelined ones included, came over one accepted connection that is still
  // open.
  EXPECT_EQ(server_->connections_accepted(), 1u);
  EXPECT_EQ(server_->connections_open(), 1u);
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    // Connections are numbered from 1, and requests on each connection are numbered from 1 in
    // arrival order.
    EXPECT_EQ(requests[i].connection, 1u);
    EXPECT_EQ(requests[i].index_on_connection, i + 1);
  }

  RawConnection other(server_->port());
  other.send(post("/api/agents/chat", R"({"message":"x","context":null})"));
  ASSERT_TRUE(other.read_response());
  EXPECT_EQ(server_->connections_accepted(), 2u);
  EXPECT_EQ(server_->requests().back().connection, 2u);

  connection.close();
  other.close();
  // Both clients have closed; the wait gives the server time to notice before its open count
  // reaches zero.
  EXPECT_TRUE(server_->wait_for_open_connections_at_most(0, 10s));
}

TEST_F(StandinServer, ClosesWhenTheClientAsksOrSpeaksHttp10) {
  // Both forms ask for close: a Connection header with a capitalised value, and an HTTP/1.0
  // request with no Host, whose Content-Length 15 is the length of {"message":"m"}. Neither body
  // has "context".
  const std::pair<const char*, std::string> cases[] = {
      {"connection close", post("/api/agents/chat", R"({"message":"m"})", "Connection: Close\r\n")},
      {"HTTP/1.0", "POST /api/agents/chat HTTP/1.0\r\nContent-Length: 15\r\n\r\n{\"message\":\"m\"}"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    RawConnection connection(server_->port());
    connection.send(request);
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("connection"), "close");
    // After the answer nothing more arrives before the close, so the rest is empty.
    auto rest = connection.read_until_closed();
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "");
  }
}

TEST_F(StandinServer, ReadsChunkedBodies) {
  // Chunk sizes are hex: 6, 0x19 = 25 and 7 bytes. The first size line has an extension to skip,
  // and a trailer follows the zero chunk.
  std::string chunked = "6;ext=1\r\n{\"mess\r\n19\r\nage\":\"in pieces\",\"context\r\n7\r\n\":null}\r\n0\r\nX-Trailer: t\r\n\r\n";
  RawConnection connection(server_->port());
  connection.send("POST /api/agents/chat HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked);
  auto response = connection.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"response":"You said: in pieces"})");
  // The connection stays usable after a chunked body.
  connection.send(post("/api/agents/chat", R"({"message":"after","context":null})"));
  auto next = connection.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, R"({"response":"You said: after"})");

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // body is the joined, de-chunked JSON, while raw_body keeps the chunked bytes exactly as sent.
  EXPECT_EQ(requests[0].body, R"({"message":"in pieces","context":null})");
  EXPECT_EQ(requests[0].raw_body, chunked);
}

TEST_F(StandinServer, AnswersExpectContinueBeforeTheBodyIsSent) {
  std::string body = R"({"agent":"a","task":"t"})";
  RawConnection connection(server_->port());
  connection.send("POST /api/agents/a HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
  // The interim answer comes before the body is sent. read_exactly checks its 25 bytes exactly,
  // the final blank line included.
  EXPECT_EQ(connection.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send(body);
  auto response = connection.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"response":"Agent a received task: t"})");

  // Any other expectation is refused.
  RawConnection other(server_->port());
  // An unknown expectation gives 417, even with the body sent at once and no Host header.
  other.send("POST /api/agents/a HTTP/1.1\r\nExpect: something\r\nContent-Length: 2\r\n\r\n{}");
  auto refused = other.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 417);
}

TEST_F(StandinServer, RefusesMalformedRequestsWithPlainText400AndCloses) {
  // Each malformed head must give a plain-text 400 starting "bad request: ", followed by a close.
  // read_until_closed yields a value only if the server closes within its limit.
  const std::pair<const char*, const char*> cases[] = {
      {"request line without version", "POST /api/agents/chat\r\n\r\n"},
      {"bad version", "POST /api/agents/chat HTTP/one\r\n\r\n"},
      {"header without colon", "POST /api/agents/chat HTTP/1.1\r\nHost h\r\n\r\n"},
      {"space in header name", "POST /api/agents/chat HTTP/1.1\r\nHo st: h\r\n\r\n"},
      {"folded header", "POST /api/agents/chat HTTP/1.1\r\nA: b\r\n c\r\n\r\n"},
      {"content-length not a number", "POST /api/agents/chat HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"conflicting content-lengths",
       "POST /api/agents/chat HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
      {"both framings", "POST /api/agents/chat HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"unknown transfer coding", "POST /api/agents/chat HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"},
      {"bad chunk size", "POST /api/agents/chat HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"chunk without CRLF", "POST /api/agents/chat HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    RawConnection connection(server_->port());
    connection.send(request);
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response->body.rfind("bad request: ", 0), 0u);
    EXPECT_TRUE(connection.read_until_closed());
  }
  // None of the rejected requests is recorded.
  EXPECT_TRUE(server_->requests().empty());

  RawConnection huge(server_->port());
  // A head of over 70 KiB that never ends gets 431 without the server waiting for the rest.
  huge.send("POST / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a'));
  auto too_large = huge.read_response();
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 431);
}

TEST_F(StandinServer, RecordsRequestsByteForByte) {
  // The explicit length keeps the embedded NUL: 15 JSON bytes plus NUL and 0xFF make 17.
  std::string body("{\"message\":\"x\"}\0\xFF", 17);
  std::string head = "POST /api/agents/chat?q=1#f HTTP/1.1\r\nhost: 127.0.0.1:1\r\nX-MiXeD-Case:  padded value \t\r\n"
                     "accept: */*\r\ncontent-length: 17\r\n\r\n";
  RawConnection connection(server_->port());
  // A stray CRLF before the request line is tolerated and kept at the front of raw_head.
  connection.send("\r\n" + head + body);
  auto response = connection.read_response();
  ASSERT_TRUE(response);
  // The client has its answer here; the wait makes sure the record is visible before it is read.
  ASSERT_TRUE(server_->wait_for_requests(1, 10s));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& recorded = requests[0];
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.target, "/api/agents/chat?q=1#f");
  EXPECT_EQ(recorded.version, "HTTP/1.1");
  EXPECT_EQ(recorded.raw_head, "\r\n" + head);
  // header_lines keep each line verbatim, padding and tab included, and headers keep the name's
  // case. header() matches the name regardless of case and returns the value trimmed at both ends.
  EXPECT_EQ(recorded.header_lines,
            (std::vector<std::string>{"host: 127.0.0.1:1", "X-MiXeD-Case:  padded value \t", "accept: */*",
                                      "content-length: 17"}));
  EXPECT_EQ(recorded.headers[1].first, "X-MiXeD-Case");
  EXPECT_EQ(recorded.header("x-mixed-case"), "padded value");
  EXPECT_FALSE(recorded.header("user-agent"));
  EXPECT_EQ(recorded.body, body);
  EXPECT_EQ(recorded.raw_body, body);
  EXPECT_FALSE(recorded.over_tls);
}

TEST_F(StandinServer, SendsScriptedAnswersInQueueOrder) {
  // Each request takes the next scripted answer in FIFO order. reply without a type uses
  // text/plain; charset=utf-8, and Content-Length 13 is the length of "upstream down".
  server_->enqueue(ScriptedResponse::reply(500, "upstream down"));
  server_->enqueue(ScriptedResponse::reply(404, "")
                       .with_header("Content-Type", "text/plain; charset=iso-8859-1")
                       .with_header("X-Extra", "1"));
  server_->enqueue(ScriptedResponse::redirect(307, "http://127.0.0.1:1/elsewhere"));
  server_->enqueue(ScriptedResponse::reply(200, "{\"response\":\"hi\"}", "application/json").chunked(5));
  server_->enqueue(ScriptedResponse::reply(204, ""));
  EXPECT_EQ(server_->queued_responses(), 5u);

  RawConnection connection(server_->port());
  std::vector<ParsedResponse> responses;
  for (int i = 0; i < 6; ++i) {
    connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
    auto response = connection.read_response();
    ASSERT_TRUE(response) << "response " << i;
    responses.push_back(*response);
  }
  EXPECT_EQ(responses[0].head,
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 13\r\n\r\n");
  EXPECT_EQ(responses[0].body, "upstream down");
  EXPECT_EQ(responses[1].head,
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain; charset=iso-8859-1\r\nX-Extra: 1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(responses[2].status, 307);
  EXPECT_EQ(responses[2].header("location"), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(responses[2].body, "");
  EXPECT_EQ(responses[3].header("transfer-encoding"), "chunked");
  EXPECT_EQ(responses[3].body, "{\"response\":\"hi\"}");
  // The 204 head has no Content-Length line.
  EXPECT_EQ(responses[4].head, "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
  // With the queue used up, the normal service answer comes back.
  EXPECT_EQ(responses[5].body, R"({"response":"You said: m"})");
  EXPECT_EQ(server_->queued_responses(), 0u);
  // All six answers, scripted or not, went over one connection.
  EXPECT_EQ(server_->connections_accepted(), 1u);
}

TEST_F(StandinServer, FollowsAScriptedRedirectChain) {
  // The chain gives three 302 answers whose Locations are /redirect/1, /redirect/2 and then the
  // given target. The fourth request gets the normal answer.
  server_->enqueue_redirect_chain(3, 302, "/api/agents/chat");
  RawConnection connection(server_->port());
  std::string target = "/api/agents/chat";
  std::vector<std::string> locations;
  for (int hop = 0; hop < 4; ++hop) {
    connection.send(post(target, R"({"message":"m","context":null})"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    if (response->status != 302) {
      EXPECT_EQ(response->body, R"({"response":"You said: m"})");
      break;
    }
    ASSERT_TRUE(response->header("location"));
    target = *response->header("location");
    locations.push_back(target);
  }
  EXPECT_EQ(locations, (std::vector<std::string>{"/redirect/1", "/redirect/2", "/api/agents/chat"}));
  EXPECT_EQ(server_->requests().size(), 4u);
  // The third request was sent to the second hop's Location.
  EXPECT_EQ(server_->requests()[2].target, "/redirect/2");
}

TEST_F(StandinServer, DelaysTheHeadWhenScripted) {
  // Only the head is held back, and the answer that follows is the normal one.
  server_->enqueue(ScriptedResponse::delayed(300ms));
  RawConnection connection(server_->port());
  auto sent = std::chrono::steady_clock::now();
  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  auto response = connection.read_response();
  auto waited = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"response":"You said: m"})");
  EXPECT_GE(waited, 300ms);
}

TEST_F(StandinServer, CutsTheBodyShortAndCloses) {
  // The head announces 100 bytes, but only the 7 given ones follow before the close. read_response
  // would fail on that, so the raw bytes are read until closed.
  server_->enqueue(ScriptedResponse::cut_short(100, R"({"respo)"));
  RawConnection connection(server_->port());
  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  auto everything = connection.read_until_closed();
  ASSERT_TRUE(everything);
  EXPECT_EQ(*everything,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"respo");
}

TEST_F(StandinServer, ClosesWithoutAnswerButRecordsTheRequest) {
  // The request is recorded even though the connection closes with no bytes sent.
  server_->enqueue(ScriptedResponse::close_without_answer());
  RawConnection connection(server_->port());
  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  auto everything = connection.read_until_closed();
  ASSERT_TRUE(everything);
  EXPECT_EQ(*everything, "");
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(StandinServer, NeverAnswersButHoldsTheConnection) {
  server_->enqueue(ScriptedResponse::never_answer());
  RawConnection connection(server_->port());
  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  ASSERT_TRUE(server_->wait_for_requests(1, 10s));
  // Waiting for the record first makes sure the silence is measured after the request arrived.
  EXPECT_TRUE(connection.stays_silent_for(300ms));
  // A second request on the held connection is not answered either.
  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  EXPECT_TRUE(connection.stays_silent_for(200ms));
  // The held connection is still open even though nothing has been answered on it.
  EXPECT_EQ(server_->connections_open(), 1u);
  // Other connections are served meanwhile.
  RawConnection other(server_->port());
  other.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  EXPECT_TRUE(other.read_response());
  connection.close();
  other.close();
  EXPECT_TRUE(server_->wait_for_open_connections_at_most(0, 10s));
}

TEST_F(StandinServer, SendsRawBytesExactly) {
  std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Odd:\r\n\r\nnot j";
  // The raw bytes go out verbatim, and closing_connection then closes. The whole stream, including
  // the odd empty header, is compared.
  server_->enqueue(ScriptedResponse::raw_bytes(raw).closing_connection());
  RawConnection connection(server_->port());
  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  EXPECT_EQ(connection.read_until_closed(), raw);
}

TEST_F(StandinServer, StandingResponseAppliesWhileTheQueueIsEmpty) {
  server_->set_standing_response(ScriptedResponse::reply(503, "maintenance"));
  server_->enqueue(ScriptedResponse::reply(201, "{\"response\":\"queued\"}", "application/json"));
  RawConnection connection(server_->port());
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    statuses.push_back(response->status);
  }
  // A queued answer takes precedence, and the standing answer covers every request while the queue
  // is empty.
  EXPECT_EQ(statuses, (std::vector<int>{201, 503, 503}));
  // Passing nullopt removes the standing answer, so normal service resumes.
  server_->set_standing_response(std::nullopt);
  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  auto normal = connection.read_response();
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->status, 200);
}

TEST_F(StandinServer, ClearedQueueLeavesNormalAnswers) {
  server_->enqueue(ScriptedResponse::close_without_answer());
  // Clearing drops the queued close, so the next request is served normally.
  server_->clear_queue();
  auto response = exchange(post("/api/agents/chat", R"({"message":"m","context":null})"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST(StandinProxy, AnswersAbsoluteFormTargetsAndRecordsThem) {
  auto proxy = start_proxy();
  ASSERT_NE(proxy, nullptr);
  RawConnection connection(proxy->port());
  // In proxy mode an absolute-form target is answered like the service path, and a
  // Proxy-Authorization header is kept in the record as sent.
  connection.send(post("http://127.0.0.1:9/api/agents/chat", R"({"message":"via proxy","context":null})",
                       "Proxy-Authorization: Basic dTpw\r\n"));
  auto answered = connection.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, R"({"response":"You said: via proxy"})");

  connection.send(post("/api/agents/chat", R"({"message":"m","context":null})"));
  auto origin_form = connection.read_response();
  ASSERT_TRUE(origin_form);
  // An origin-form target gets 400 from a proxy, yet it is still recorded, which makes three
  // records below.
  EXPECT_EQ(origin_form->status, 400);

  connection.send("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n");
  auto tunnel = connection.read_response();
  ASSERT_TRUE(tunnel);
  // The default tunnel policy refuses CONNECT with 403.
  EXPECT_EQ(tunnel->status, 403);

  auto requests = proxy->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "http://127.0.0.1:9/api/agents/chat");
  EXPECT_EQ(requests[0].header("proxy-authorization"), "Basic dTpw");
  EXPECT_EQ(requests[2].method, "CONNECT");
  // For CONNECT the target is recorded as the bare host and port.
  EXPECT_EQ(requests[2].target, "127.0.0.1:443");
}

TEST(StandinProxy, OpensTunnelsToLoopbackAndRelaysBothWays) {
  auto service = start_server();
  ASSERT_NE(service, nullptr);
  auto proxy = start_proxy(Tunnels::open);
  ASSERT_NE(proxy, nullptr);

  RawConnection connection(proxy->port());
  std::string authority = "127.0.0.1:" + std::to_string(service->port());
  // The first request follows the CONNECT head at once, before the answer.
  connection.send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n" +
                  post("/api/agents/chat", R"({"message":"one","context":null})"));
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  // The 200 reply is checked byte for byte, blank line included, before the relayed answers.
  EXPECT_EQ(connection.read_exactly(established.size()), established);
  auto first = connection.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, R"({"response":"You said: one"})");
  connection.send(post("/api/agents/chat", R"({"message":"two","context":null})"));
  auto second = connection.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, R"({"response":"You said: two"})");

  // The proxy records only the CONNECT; the two tunnelled requests appear in the service's own
  // record.
  ASSERT_EQ(proxy->requests().size(), 1u);
  EXPECT_EQ(proxy->requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy->requests()[0].target, authority);
  ASSERT_EQ(service->requests().size(), 2u);
  EXPECT_EQ(service->requests()[1].target, "/api/agents/chat");

  // The service's end closing closes the client's end too.
  connection.send("GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(connection.read_until_closed());
}

TEST(StandinProxy, AConnectRequestHasNoBodyWhateverItsHeadAnnounces) {
  // One client sends CONNECT with the content-length of the POST it will
  // tunnel; the tunnel must open at once, and the bytes after the head are
  // the tunnelled request, not a CONNECT body.
  auto service = start_server();
  ASSERT_NE(service, nullptr);
  const std::string authority = "127.0.0.1:" + std::to_string(service->port());
  const std::string tunnelled = post("/api/agents/chat", R"({"message":"in","context":null})");
  struct Case {
    const char* name;
    Tunnels tunnels;
    const char* framing;
  };
  const Case cases[] = {
      {"content-length, tunnel", Tunnels::open, "Content-Length: 40\r\n"},
      {"chunked, tunnel", Tunnels::open, "Transfer-Encoding: chunked\r\n"},
      {"both, tunnel", Tunnels::open, "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n"},
      {"content-length, refused", Tunnels::refuse_403, "Content-Length: 40\r\n"},
  };
  // Each case uses a fresh proxy. Framing headers on a CONNECT are ignored, so the tunnel opens at
  // once, and the recorded CONNECT body is empty.
  for (const auto& c : cases) {
    auto proxy = start_proxy(c.tunnels);
    ASSERT_NE(proxy, nullptr);
    RawConnection connection(proxy->port());
    connection.send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" + c.framing + "\r\n");
    if (c.tunnels == Tunnels::refuse_403) {
      auto answer = connection.read_response();
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->status, 403) << c.name;
      continue;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ASSERT_EQ(connection.read_exactly(established.size()), established) << c.name;
    connection.send(tunnelled);
    auto through = connection.read_response();
    ASSERT_TRUE(through) << c.name;
    EXPECT_EQ(through->body, R"({"response":"You said: in"})") << c.name;
    ASSERT_EQ(proxy->requests().size(), 1u) << c.name;
    EXPECT_EQ(proxy->requests()[0].body, "") << c.name;
  }
}

TEST(StandinProxy, RefusesTunnelsAsConfiguredAndOffLoopback) {
  struct Case {
    Tunnels tunnels;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {Tunnels::refuse_403, "127.0.0.1:443", 403},
      {Tunnels::refuse_407, "127.0.0.1:443", 407},
      {Tunnels::open, "192.0.2.1:443", 403},
      {Tunnels::open, "example.org:443", 403},
      {Tunnels::open, "127.0.0.1:1", 502},
  };
  for (const auto& c : cases) {
    auto proxy = start_proxy(c.tunnels);
    ASSERT_NE(proxy, nullptr);
    RawConnection connection(proxy->port());
    connection.send("CONNECT " + c.target + " HTTP/1.1\r\nHost: " + c.target + "\r\n\r\n");
    auto answer = connection.read_response();
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    // Proxy-Authenticate must appear exactly when the status is 407.
    EXPECT_EQ(answer->header("proxy-authenticate").has_value(), c.status == 407) << c.target;
  }
}

TEST(StandinTls, ServesOverTlsAndIsRefusedByAVerifyingClient) {
  ServerOptions options;
  options.tls = true;
  auto server = start_server(options);
  ASSERT_NE(server, nullptr);
  // With TLS on, base_url uses https, and the certificate is available in PEM form.
  EXPECT_EQ(server->base_url(), "https://127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(server->certificate_pem().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

  // A client that skips certificate checks completes the handshake, and its request is served and
  // recorded as over TLS.
  RawConnection unverified(server->port(), RawConnection::Tls::Unverified);
  ASSERT_TRUE(unverified.handshake_ok());
  unverified.send(post("/api/agents/chat", R"({"message":"secret","context":null})"));
  auto response = unverified.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"response":"You said: secret"})");
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_TRUE(server->requests()[0].over_tls);

  // A client checking against the default trust store fails the handshake. The server counts that
  // failure, and wait_for_handshake_failures waits for the count.
  RawConnection verified(server->port(), RawConnection::Tls::Verified);
  EXPECT_FALSE(verified.handshake_ok());
  EXPECT_TRUE(server->wait_for_handshake_failures(1, 10s));
}

TEST(StandinStart, ReportsAPortInUse) {
  auto first = start_server();
  ASSERT_NE(first, nullptr);
  ServerOptions options;
  options.port = first->port();
  // The second server asks for the port the first already holds, so start fails with a message
  // naming the address.
  auto second = Server::start(options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "cannot listen on 127.0.0.1:" + std::to_string(first->port()));
}

}  // namespace
}  // namespace vlk::standin
