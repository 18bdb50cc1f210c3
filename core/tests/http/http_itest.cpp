/*
 * Runs HttpClient against a local TestServer. The fixture builds a runtime and a client with a
 * default header and user agent. fetch drives one request and its whole body to completion on that
 * runtime, and the tests then inspect the server's request log. Cases cover header and method
 * checks, timeouts and connect failures, streamed and multipart request bodies, slow reading of a
 * large answer, answer size bounds, 200 concurrent requests, and an HTTP/1.0 server holding an
 * event stream open.
 */
#include "http/client.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using quillet::http::HttpClient;
using quillet::http::HttpError;
using quillet::http::Request;
using quillet::http::Response;
using quillet::runtime::Task;

namespace {

Request make(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// A loopback port whose connections the kernel completes but nobody answers:
// an https request there never gets through its TLS handshake.
class SilentListener {
 public:
  // The zero port lets the kernel pick a free one, which getsockname reads back. The socket
  // listens but never accepts, so connections finish in the backlog and never get a byte back. A
  // failure only marks the test; construction goes on.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What fetch keeps from an answer: status, whole body, and the content-type header if there is
// one.
struct Fetched {
  int status = 0;
  std::string body;
  std::optional<std::string> content_type;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = std::move(*quillet::runtime::Runtime::create());
    quillet::http::ClientConfig config;
    config.default_headers = {{"X-Default", "one"}};
    config.user_agent = "quillet-test/1";
    // The client sits in an optional so tests can emplace one built from another config.
    client.emplace(*HttpClient::create(runtime->executor(), config));
  }
  void TearDown() override {
    // The client goes first, while the executor it was created on still exists.
    client.reset();
    runtime.reset();
  }

  // Sends and reads the whole body.
  tl::expected<Fetched, HttpError> fetch(Request req) {
    // The client and request are coroutine parameters rather than captures, so they live in the
    // coroutine frame and not in the temporary lambda. block_on returns once the task is done.
    return runtime->block_on([](const HttpClient& c, Request req) -> Task<tl::expected<Fetched, HttpError>> {
      auto r = co_await c.send(std::move(req));
      if (!r) co_return tl::unexpected(r.error());
      auto body = co_await r->read_all();
      if (!body) co_return tl::unexpected(body.error());
      co_return Fetched{r->status(), *body, r->header("content-type")};
    }(*client, std::move(req)));
  }

  // The log holds headers as [name, value] pairs, and names match ignoring case. "<absent>" marks
  // a header that was not sent.
  std::string header_of(const nlohmann::json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
    }
    return "<absent>";
  }

  // The server is declared first, so it is destroyed after the client and runtime.
  quillet::testing::TestServer server;
  std::unique_ptr<quillet::runtime::Runtime> runtime;
  std::optional<HttpClient> client;
};

TEST_F(HttpTest, SendsDefaultAndRequestHeadersAndReadsTheAnswer) {
  std::string token = server.sign_in("ann@example.com");
  Request req = make("GET", server.base_url() + "/api/profile?x=1");
  // A request header with the default's name replaces it: the log shows "replaced", not "one".
  req.header("Authorization", "Bearer " + token).header("X-Default", "replaced");
  auto got = fetch(req);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->content_type, "application/json; charset=utf-8");
  EXPECT_EQ(nlohmann::json::parse(got->body)["email"], "ann@example.com");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/profile?x=1");
  EXPECT_EQ(header_of(log[0], "User-Agent"), "quillet-test/1");
  EXPECT_EQ(header_of(log[0], "X-Default"), "replaced");
}

// Each bad value must fail as a Build error before any byte is sent, which the empty log below
// confirms. The message never repeats the value.
TEST_F(HttpTest, RefusesControlBytesInHeadersAndMethodBeforeSending) {
  for (std::string bad : std::vector<std::string>{"a\r\nX-Evil: 1", std::string("a\0b", 3), "a\nb", "a\x7f"}) {
    Request req = make("GET", server.base_url() + "/api/profile");
    req.header("Authorization", "Bearer " + bad);
    auto got = fetch(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpError::Kind::Build);
    // The text names the header but never repeats its value.
    EXPECT_EQ(got.error().message.find(bad), std::string::npos);
  }
  // A NUL byte (or other non-token byte) in a header name or the method is refused as well.
  for (std::string bad_name : {std::string("X-A\0b", 5), std::string("X-A\r\nB"), std::string("X A")}) {
    Request req = make("GET", server.base_url() + "/api/profile");
    req.header(bad_name, "v");
    auto got = fetch(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpError::Kind::Build);
  }
  for (std::string bad_method : {std::string("GE\0T", 4), std::string("GET /x"), std::string()}) {
    auto got = fetch(make(bad_method, server.base_url() + "/api/profile"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpError::Kind::Build);
  }
  EXPECT_TRUE(server.requests().empty());
  quillet::http::ClientConfig bad_agent;
  bad_agent.user_agent = "ua\r\nX: y";
  // The user agent is checked when the client is created, so a CR LF in it fails create itself.
  auto made = HttpClient::create(runtime->executor(), bad_agent);
  EXPECT_FALSE(made);
}

TEST_F(HttpTest, RefusedConnectionIsAConnectFailure) {
  // unused_port supplies a port nobody listens on, so the connection is refused and classed as
  // Connect.
  Request req = make("GET", "http://127.0.0.1:" + std::to_string(quillet::testing::unused_port()) + "/");
  auto got = fetch(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpError::Kind::Connect);
}

TEST_F(HttpTest, SlowAnswerExpiresThePerRequestTimeout) {
  // The server waits 5 s before answering, past the 1 s request timeout.
  server.add_fault({{"path", "/api/profile"}, {"delayMs", 5000}, {"status", 200}});
  Request req = make("GET", server.base_url() + "/api/profile");
  req.timeout = 1000ms;
  auto got = fetch(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpError::Kind::Timeout);
}

TEST_F(HttpTest, ATimeOutBeforeTheConnectionIsMadeIsTheFailureOfWhicheverLimitIsShorter) {
  SilentListener silent;
  struct Case {
    std::chrono::milliseconds request;
    std::chrono::milliseconds connect;
    HttpError::Kind kind;
  };
  // The TCP connection completes and only the TLS handshake hangs. With a 300 ms request limit the
  // result is Timeout; with a 300 ms connect limit it is Connect, so the handshake falls under the
  // connect limit. The client is rebuilt for each case.
  for (const Case& c : {Case{300ms, 10s, HttpError::Kind::Timeout}, Case{10s, 300ms, HttpError::Kind::Connect}}) {
    quillet::http::ClientConfig config;
    config.user_agent = "quillet-test/1";
    config.connect_timeout = c.connect;
    client.emplace(*HttpClient::create(runtime->executor(), config));
    Request req = make("GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/api/profile");
    req.timeout = c.request;
    auto got = fetch(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().message;
  }
}

TEST_F(HttpTest, AnHttpsOnlyClientSendsNothingOverPlainHttp) {
  quillet::http::ClientConfig config;
  config.https_only = true;
  // This config sets no user agent; only https_only matters for the Build error.
  client.emplace(*HttpClient::create(runtime->executor(), config));
  auto got = fetch(make("GET", server.base_url() + "/api/profile"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpError::Kind::Build);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, APostWithoutABodySendsNoContentType) {
  // With no body at all, the server logs an empty body and no Content-Type.
  auto got = fetch(make("POST", server.base_url() + "/api/anything"));
  ASSERT_TRUE(got) << got.error().message;
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(header_of(log[0], "Content-Type"), "<absent>");
  EXPECT_EQ(log[0]["body"], "");
}

TEST_F(HttpTest, DroppedConnectionFailsTheBodyRead) {
  // The drop fault cuts the connection. The failure is reported as kind Other.
  server.add_fault({{"path", "/api/profile"}, {"drop", true}});
  auto got = fetch(make("GET", server.base_url() + "/api/profile"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpError::Kind::Other);
}

TEST_F(HttpTest, StreamsARequestBodyPieceByPiece) {
  std::string payload(20000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  // The position lives in a shared_ptr so every copy of the callable advances the same counter.
  // The pieces are 8192, 8192 and 3616 bytes, then nullopt ends the body. Content-Length comes
  // from the declared 20000.
  auto offset = std::make_shared<std::size_t>(0);
  quillet::http::StreamBody stream{payload.size(), [payload, offset]() -> std::optional<std::string> {
                                     if (*offset == payload.size()) return std::nullopt;
                                     std::size_t n = std::min<std::size_t>(8192, payload.size() - *offset);
                                     std::string piece = payload.substr(*offset, n);
                                     *offset += n;
                                     return piece;
                                   }};
  Request req = make("PUT", server.base_url() + "/api/anything");
  req.body = stream;
  req.header("Content-Type", "application/octet-stream");
  auto got = fetch(req);
  ASSERT_TRUE(got) << got.error().message;
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["body"], payload);
  EXPECT_EQ(header_of(log[0], "Content-Length"), "20000");
}

TEST_F(HttpTest, SendsMultipartFormsWithStreamedParts) {
  quillet::http::Multipart form;
  form.parts.push_back({"scene", "scene.json", "application/json", std::string("{\"a\":1}")});
  auto left = std::make_shared<bool>(true);
  // The declared size 7 matches the one piece "PNGDATA", and the server logs 7 for this part.
  form.parts.push_back({"preview", "preview.png", "image/png",
                        quillet::http::StreamBody{7, [left]() -> std::optional<std::string> {
                                                    if (!*left) return std::nullopt;
                                                    *left = false;
                                                    return std::string("PNGDATA");
                                                  }}});
  Request req = make("POST", server.base_url() + "/api/uploads");
  req.body = form;
  auto got = fetch(req);
  ASSERT_TRUE(got) << got.error().message;
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(header_of(log[0], "Content-Type").find("multipart/form-data; boundary="), std::string::npos);
  // The upload route logs the parts in the order they were sent.
  nlohmann::json expected = nlohmann::json::array(
      {{{"name", "scene"}, {"fileName", "scene.json"}, {"contentType", "application/json"}, {"content", "{\"a\":1}"},
        {"size", 7}},
       {{"name", "preview"}, {"fileName", "preview.png"}, {"contentType", "image/png"}, {"content", "PNGDATA"},
        {"size", 7}}});
  EXPECT_EQ(log[0]["parts"], expected);
}

TEST_F(HttpTest, StreamsALargeAnswerThroughASlowReader) {
  std::string token = server.sign_in("ann@example.com");
  // 3 << 20 is 3,145,728 bytes. Every 4096th byte is a digit cycling through 0–9, so a lost or
  // reordered piece changes the content.
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('0' + (i / 4096) % 10);
  server.put_file("0123456789abcdef01234567/big.bin", big, "application/octet-stream");
  Request req = make("GET", server.base_url() + "/api/files/0123456789abcdef01234567/big.bin");
  req.header("Authorization", "Bearer " + token);
  auto got = runtime->block_on([](const HttpClient& c, Request req) -> Task<tl::expected<std::string, HttpError>> {
    auto r = co_await c.send(std::move(req));
    if (!r) co_return tl::unexpected(r.error());
    std::string all;
    for (;;) {
      // Reading slowly makes the transfer pause and resume.
      co_await quillet::runtime::sleep_for(2ms);
      // read_chunk gives an error, an empty optional at the end of the body, or the next piece.
      auto piece = co_await r->read_chunk();
      if (!piece) co_return tl::unexpected(piece.error());
      if (!*piece) co_return all;
      all += **piece;
    }
  }(*client, req));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->size(), big.size());
  EXPECT_TRUE(*got == big);
}

// A request's bounds on its answer: the body as it travels (compressed, or
// without any length announced) and once decoded.
TEST_F(HttpTest, AnAnswerPastItsBoundsFailsAsItArrives) {
  // 200,003 bytes unpacked, a few hundred gzip-compressed.
  const nlohmann::json flood = {{"path", "/api/bounded"}, {"status", 200}, {"body", "["},
                                {"repeat", {{"text", "0,"}, {"count", 100'000}}}, {"bodyEnd", "0]"}, {"gzip", true}};
  // wire bounds the bytes as received, compressed or not, and body bounds the decoded bytes. The
  // flood decodes to 1 + 100,000 × 2 + 2 = 200,003 bytes, over 100,000 but under 300,000. The
  // endless body announces no length, so only the wire bound of 200,000 stops it.
  struct Case {
    const char* what;
    nlohmann::json fault;
    std::optional<std::uint64_t> wire;
    std::optional<std::size_t> body;
    std::string error;  // empty: the answer is read whole
  } cases[] = {
      {"unpacked past its bound", flood, std::nullopt, 100'000, "body larger than 100000 bytes"},
      {"announced past the bound as sent", flood, 100, std::nullopt, "answer larger than 100 bytes as sent"},
      {"an endless body past the bound as sent",
       {{"path", "/api/bounded"}, {"endless", true}, {"contentType", "application/octet-stream"}},
       200'000,
       std::nullopt,
       "answer larger than 200000 bytes as sent"},
      {"within both bounds", flood, 1'000, 300'000, ""},
  };
  for (const auto& c : cases) {
    server.add_fault(c.fault);
    Request req = make("GET", server.base_url() + "/api/bounded");
    req.max_wire_bytes = c.wire;
    req.max_body_bytes = c.body;
    auto got = fetch(req);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message;
      EXPECT_EQ(got->body.size(), 200'003u) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
  }
}

TEST_F(HttpTest, TwoHundredConcurrentRequestsAllGetTheirOwnAnswer) {
  std::string token = server.sign_in("ann@example.com");
  // Each task writes only its own texts slot. The atomic count lets the last finisher fulfil the
  // promise. texts, done and all live on this frame while the test waits on that promise.
  constexpr int kRequests = 200;
  std::vector<std::string> texts(kRequests);
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kRequests; ++i) {
    runtime->spawn([](const HttpClient& c, std::string url, std::string token, int i, std::string& out,
                      std::atomic<int>& done, std::promise<void>& all) -> Task<void> {
      Request req = make("POST", url);
      // Each body carries its own index, so an answer delivered to the wrong request would show up
      // as a mismatched text.
      req.header("Authorization", "Bearer " + token).json(nlohmann::json{{"text", "note " + std::to_string(i)}}.dump());
      auto r = co_await c.send(std::move(req));
      if (r) {
        auto body = co_await r->read_all();
        if (body && r->status() == 200) out = nlohmann::json::parse(*body)["text"];
        else out = body ? std::to_string(r->status()) + *body : body.error().message;
      } else {
        out = r.error().message;
      }
      if (++done == kRequests) all.set_value();
    }(*client, server.base_url() + "/api/notes", token, i, texts[i], done, all));
  }
  ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(texts[i], "note " + std::to_string(i));
}

}  // namespace

namespace {

// Behind a server or proxy that speaks HTTP/1.0 the event stream's body ends
// only when its connection closes. Other requests must not wait for it.
class Http10Test : public HttpTest {
 protected:
  // This server speaks HTTP/1.0, so the event stream's body ends only when its connection closes.
  quillet::testing::TestServer old_server{quillet::testing::Speaks::Http10};
};

TEST_F(Http10Test, AnOpenEventStreamHoldsBackNoOtherRequest) {
  std::string token = old_server.sign_in("ann@example.com");
  // The stream's answer is slow to begin, so the other requests start while
  // its connection waits for it, as they do when the program starts.
  old_server.add_fault({{"path", "/api/events"}, {"delayMs", 2000}});
  std::promise<std::string> hello;
  std::optional<Response> stream;
  runtime->spawn([](const HttpClient& c, std::string url, std::string token, std::optional<Response>& held,
                    std::promise<std::string>& hello) -> Task<void> {
    Request req = make("GET", url);
    req.header("Authorization", "Bearer " + token).header("Accept", "text/event-stream");
    req.timeout = 600s;
    auto r = co_await c.send(std::move(req));
    if (!r) {
      hello.set_value("failed: " + r.error().message);
      co_return;
    }
    auto first = co_await r->read_chunk();
    // The Response is moved out to keep the stream's connection open through the remaining
    // requests.
    held.emplace(std::move(*r));
    hello.set_value(first && *first ? **first : std::string("no first piece"));
  }(*client, old_server.base_url() + "/api/events", token, stream, hello));
  std::this_thread::sleep_for(300ms);

  // A stalled request would run into this limit; a served one answers at once.
  for (int i = 0; i < 3; ++i) {
    Request req = make("GET", old_server.base_url() + "/api/profile");
    req.header("Authorization", "Bearer " + token);
    // A 10 s limit: a request stalled behind the open stream would run into it.
    req.timeout = 10s;
    auto got = fetch(req);
    ASSERT_TRUE(got) << "request " << i << ": " << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(nlohmann::json::parse(got->body)["email"], "ann@example.com");
  }
  auto first = hello.get_future().get();
  EXPECT_NE(first.find("hello"), std::string::npos) << first;
  // The held stream is released inside a task on the runtime, before TearDown drops the client and
  // runtime.
  runtime->block_on([](std::optional<Response>& held) -> Task<void> {
    held.reset();
    co_return;
  }(stream));
}

}  // namespace
