/*
 * Integration tests drive ApiClient against a local test server on a real runtime: each test
 * builds calls, runs them to completion with block_on and checks both the result and what the
 * server logged. Tests script answers per path with add_fault and read back the request log to
 * check headers, paths and bodies. Together they pin down the identifying headers, the mapping of
 * statuses and network failures to error kinds, strict decoding, refusal of unsafe paths and
 * header values, note round trips, file content types and streamed uploads with progress.
 */
#include "api/client.h"
#include "runtime/runtime.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <strings.h>

using namespace std::chrono_literals;
using namespace quillet::api;
using quillet::json::Value;

namespace {

class ApiTest : public ::testing::Test {
 protected:
  // Every client made here names companion as client and application; the default Timeouts apply
  // unless a test passes shorter ones.
  ApiClient make_client(std::string base, Timeouts timeouts = {}) {
    return ApiClient(runtime->executor(), base, "companion", Application{"companion", "0.9.3"}, timeouts);
  }
  template <typename T>
  T run(quillet::runtime::Task<T> task) {
    // block_on runs the coroutine on the fixture's runtime and waits for it, so each test reads
    // results synchronously.
    return runtime->block_on(std::move(task));
  }
  // Sends a built request; the answer's status, or the error.
  ApiResult<int> send(ApiRequest request) {
    // The lambda is called at once with the request moved in, so the coroutine frame owns its own
    // copy for as long as the send runs.
    return run([](ApiRequest r) -> quillet::runtime::Task<ApiResult<int>> {
      auto answer = co_await r.send();
      if (!answer) co_return tl::unexpected(answer.error());
      co_return answer->status();
    }(std::move(request)));
  }
  ApiResult<Value> call(const ApiClient& c, std::string method, std::string path,
                        std::optional<Value> body = std::nullopt,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    // Uses send_json's default answer limit, and passes the method string through as given, which
    // lets a test send an invalid method.
    return run(send_json(c, method, path, timeout, std::move(body)));
  }
  // The headers of the last request the server received, by name (any case).
  std::map<std::string, std::string> last_headers() {
    // Reads only the last logged request and keeps only user-agent, authorization and x-quillet-*
    // headers, so other transport headers do not enter the comparison.
    auto log = server.requests();
    std::map<std::string, std::string> out;
    for (const auto& h : log.back()["headers"]) {
      std::string name = h[0];
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name == "user-agent" || name == "authorization" || name.rfind("x-quillet", 0) == 0) out[name] = h[1];
    }
    return out;
  }

  // Members are built in declaration order, so server and runtime both exist before client is made
  // from them.
  quillet::testing::TestServer server;
  std::unique_ptr<quillet::runtime::Runtime> runtime = std::move(*quillet::runtime::Runtime::create());
  ApiClient client = make_client(server.base_url() + "/");
};

TEST_F(ApiTest, SendsExactlyTheIdentifyingHeadersWithAndWithoutSession) {
  std::map<std::string, std::string> base = {{"user-agent", "quillet-desktop/0.9.3 (linux)"},
                                             {"x-quillet-app", "companion/0.9.3"},
                                             {"x-quillet-client", "companion"}};
  (void)call(client, "GET", "/api/probe?a=1&b=2");
  // With no token set there is no authorization header at all, and the query string reaches the
  // server unchanged.
  EXPECT_EQ(last_headers(), base);
  EXPECT_EQ(server.requests().back()["path"], "/api/probe?a=1&b=2");

  client.set_token("");
  (void)call(client, "GET", "/api/probe");
  auto expected = base;
  expected["authorization"] = "Bearer";  // "Bearer "; the server trims the blank as HTTP allows
  EXPECT_EQ(last_headers(), expected);

  client.set_token("tok");
  client.set_workspace("0123456789abcdef01234567");
  (void)call(client, "GET", "/api/probe");
  expected["authorization"] = "Bearer tok";
  expected["x-quillet-workspace"] = "0123456789abcdef01234567";
  EXPECT_EQ(last_headers(), expected);

  // A snapshot keeps the token it was made with.
  ApiClient snap = client.snapshot_in("");
  client.set_token("newer");
  (void)call(snap, "GET", "/api/probe");
  // The snapshot was made with an empty workspace, so it drops x-quillet-workspace. It still sends
  // Bearer tok, not the token set after it was made.
  expected.erase("x-quillet-workspace");
  EXPECT_EQ(last_headers(), expected);

  // Sign-in calls carry the default headers only.
  auto signin = client.request_without_session("POST", "/api/auth/otp/request");
  signin.json_body("{}");
  (void)send(std::move(signin));
  EXPECT_EQ(last_headers(), base);

  // Without an application, no X-Quillet-App and the fallback version.
  ApiClient bare(runtime->executor(), server.base_url(), std::nullopt, std::nullopt);
  (void)call(bare, "GET", "/api/probe");
  EXPECT_EQ(last_headers(), (std::map<std::string, std::string>{{"user-agent", "quillet-desktop/0.1.0 (linux)"}}));
}

// Each case scripts one answer on /api/probe and checks the error kind and display text, plus the
// status for server-kind errors. 502 to 504, 520, 525 and 530 read as Offline, while neighbours
// such as 505 and 531 stay server errors. A 409 counts as Conflict only with a note body. A server
// error's text comes from a JSON error field or plain text, or else reads HTTP and the status.
TEST_F(ApiTest, MapsStatusesToErrorKinds) {
  const std::string note = R"({"id":"n1","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","activityAt":"2024-01-01T00:00:00Z","text":"server"})";
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    ApiError::Kind kind;
    std::string display;
  } cases[] = {
      {401, "", "text/plain", ApiError::Kind::Unauthorized, "unauthorized"},
      {402, "", "text/plain", ApiError::Kind::CreditsExhausted, "credits exhausted"},
      {404, R"({"error":"nope"})", "application/json", ApiError::Kind::NotFound, "not found"},
      {409, R"({"note":)" + note + "}", "application/json", ApiError::Kind::Conflict, "conflict"},
      {409, R"({"note":null})", "application/json", ApiError::Kind::Malformed, "malformed response: 409 without a note body"},
      {409, "{}", "application/json", ApiError::Kind::Malformed, "malformed response: 409 without a note body"},
      {429, "", "text/plain", ApiError::Kind::RateLimited, "rate limited"},
      {502, "", "text/plain", ApiError::Kind::Offline, "offline"},
      {503, "", "text/plain", ApiError::Kind::Offline, "offline"},
      {504, "", "text/plain", ApiError::Kind::Offline, "offline"},
      {520, "", "text/plain", ApiError::Kind::Offline, "offline"},
      {525, "", "text/plain", ApiError::Kind::Offline, "offline"},
      {530, "", "text/plain", ApiError::Kind::Offline, "offline"},
      {505, "", "text/plain", ApiError::Kind::Server, "server error 505: HTTP 505"},
      {531, "", "text/plain", ApiError::Kind::Server, "server error 531: HTTP 531"},
      {418, "I'm a teapot", "text/plain", ApiError::Kind::Server, "server error 418: I'm a teapot"},
      {301, "", "text/plain", ApiError::Kind::Server, "server error 301: HTTP 301"},
      {422, R"({"error":"bad"})", "application/json", ApiError::Kind::Server, "server error 422: bad"},
      {500, "<html>boom</html>", "text/html", ApiError::Kind::Server, "server error 500: HTTP 500"},
  };
  for (const auto& c : cases) {
    server.add_fault({{"path", "/api/probe"}, {"status", c.status}, {"body", c.body}, {"contentType", c.content_type}});
    auto r = call(client, "GET", "/api/probe");
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().kind, c.kind) << c.status;
    EXPECT_EQ(r.error().display(), c.display) << c.status;
    if (c.kind == ApiError::Kind::Server) {
      EXPECT_EQ(r.error().status, c.status);
    }
    if (c.kind == ApiError::Kind::Conflict) {
      EXPECT_EQ(r.error().note->text, "server");
    }
  }
  // A 409 whose body is not JSON fails with text that begins with conflict body:, and only that
  // prefix is checked.
  server.add_fault({{"path", "/api/probe"}, {"status", 409}, {"body", "not json"}});
  auto r = call(client, "GET", "/api/probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("conflict body: ", 0), 0u) << r.error().text;
}

// An unused port gives Offline. A 1500 ms server delay trips either the client's 200 ms timeout or
// the per-call one, both shown as a transport timeout. A dropped connection is Transport, not
// Offline.
TEST_F(ApiTest, ConnectionFailuresTimeOutsAndDropsBecomeTheirKinds) {
  ApiClient refused = make_client("http://127.0.0.1:" + std::to_string(quillet::testing::unused_port()));
  auto r = call(refused, "GET", "/api/probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Offline);

  server.add_fault({{"path", "/api/probe"}, {"delayMs", 1500}, {"status", 200}});
  // Only the first timeout can trip here: the second, 10000 ms, is well past the 1500 ms delay.
  ApiClient impatient = make_client(server.base_url(), Timeouts{200ms, 10'000ms});
  r = call(impatient, "GET", "/api/probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transport: Request timed out");

  server.add_fault({{"path", "/api/probe"}, {"delayMs", 1500}, {"status", 200}});
  r = call(client, "GET", "/api/probe", std::nullopt, 200ms);  // the per-call limit
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transport: Request timed out");

  server.add_fault({{"path", "/api/probe"}, {"drop", true}});
  r = call(client, "GET", "/api/probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Transport);
}

TEST_F(ApiTest, DecodesValuesAndRecordsStrictly) {
  // A 200 with an empty or whitespace-only body decodes to null instead of failing.
  for (std::string blank : {"", "\r\n", " \t\f "}) {
    server.add_fault({{"path", "/api/probe"}, {"status", 200}, {"body", blank}});
    auto r = call(client, "GET", "/api/probe");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->is_null());
  }
  server.add_fault({{"path", "/api/probe"}, {"status", 200}, {"body", "{"}});
  auto r = call(client, "GET", "/api/probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Malformed);
  // A raw value decode error carries no in: suffix, unlike the record decodes below.
  EXPECT_EQ(r.error().text.find(" in: "), std::string::npos);

  server.add_fault({{"path", "/api/probe"}, {"status", 200}, {"body", R"({"a":[1,2]})"}});
  r = call(client, "GET", "/api/probe");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["a"][1], 2);
  // The unrouted POST still logs its JSON body in compact form, so the client's serialisation is
  // checked even though the answer is NotFound.
  r = call(client, "POST", "/api/nowhere", Value{{"x", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::NotFound);
  EXPECT_EQ(server.requests().back()["body"], R"({"x":1})");

  // A body that is not the record: the reader's message, then the first 400 characters.
  std::string junk;
  // Builds 1000 letters cycling a to z; the error ends with exactly the first 400, so the quoted
  // excerpt is capped.
  for (int i = 0; i < 1000; ++i) junk += static_cast<char>('a' + i % 26);
  server.add_fault({{"path", "/api/notes/n1"}, {"status", 200}, {"body", junk}});
  auto note = run(client.get_note("n1"));
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().kind, ApiError::Kind::Malformed);
  EXPECT_TRUE(note.error().text.ends_with(" in: " + junk.substr(0, 400))) << note.error().text;

  // The note lacks activityAt. The error names that field and ends with the whole body, which is
  // shorter than the 400-character cap.
  std::string missing = R"({"id":"n1","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})";
  server.add_fault({{"path", "/api/notes"}, {"status", 200}, {"body", missing}});
  auto created = run(client.create_note({}));
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().text.find("activityAt"), std::string::npos) << created.error().text;
  EXPECT_TRUE(created.error().text.ends_with(" in: " + missing));

  // meeting_prep needs a body, so a 204 with none fails as Malformed.
  server.add_fault({{"path", "/api/notes/n1/meeting/prep"}, {"status", 204}, {"body", ""}});
  auto prep = run(client.meeting_prep("n1"));
  ASSERT_FALSE(prep);
  EXPECT_EQ(prep.error().kind, ApiError::Kind::Malformed);

  server.clear_requests();
  // A method with a space is refused before any connection, so the cleared request log stays
  // empty.
  r = call(client, "GE T", "/api/probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transport: invalid HTTP method");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiTest, RefusesUnsafePathsBaseUrlsAndHeaderValuesWithoutLeakingTheToken) {
  client.set_token("secret-token");
  // A note id of .. and a path without a leading slash both fail before the server sees anything.
  auto dot = run(client.get_note(".."));
  ASSERT_FALSE(dot);
  EXPECT_EQ(dot.error().kind, ApiError::Kind::Transport);
  auto relative = call(client, "GET", "api/probe");
  ASSERT_FALSE(relative);
  EXPECT_TRUE(server.requests().empty());

  (void)run(client.get_note("a/../b?c"));
  // Other ids are encoded as one segment: the slash and the question mark are percent-encoded and
  // the dots are kept, so a/../b?c becomes a%2F..%2Fb%3Fc.
  EXPECT_EQ(server.requests().back()["path"], "/api/notes/a%2F..%2Fb%3Fc");

  // With a token set, a plain http base at example.com is refused as Transport.
  ApiClient plain = make_client("http://example.com");
  plain.set_token("secret-token");
  auto insecure = call(plain, "GET", "/api/probe");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().kind, ApiError::Kind::Transport);

  server.clear_requests();
  // A CR LF in the token, or a newline in the workspace, is refused before sending, and the error
  // text does not repeat the token.
  client.set_token("secret\r\nX-Evil: 1");
  auto injected = call(client, "GET", "/api/probe");
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind, ApiError::Kind::Transport);
  EXPECT_EQ(injected.error().display().find("secret"), std::string::npos);
  client.set_token("tok");
  client.set_workspace("ws\n1");
  EXPECT_FALSE(call(client, "GET", "/api/probe"));
  EXPECT_TRUE(server.requests().empty());
}

// Signs in on the test server, then creates, reads and updates a note. Sending the same edit again
// with its old base_version returns Conflict, carrying the server's current text.
TEST_F(ApiTest, NotesRoundTripThroughTheServer) {
  client.set_token(server.sign_in("ann@example.com"));
  models::NoteInput input;
  input.text = "hello";
  input.title = "Greeting";
  auto created = run(client.create_note(input));
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->text, "hello");

  auto got = run(client.get_note(created->id));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->title, "Greeting");

  auto edit = models::NoteInput::from_note(*got);
  EXPECT_EQ(edit.base_version, got->version);
  edit.text = "hello again";
  auto updated = run(client.update_note(got->id, edit));
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(updated->text, "hello again");

  // The same stale edit again: the server's version comes back as a conflict.
  auto stale = run(client.update_note(got->id, edit));
  ASSERT_FALSE(stale);
  ASSERT_EQ(stale.error().kind, ApiError::Kind::Conflict);
  EXPECT_EQ(stale.error().note->text, "hello again");

  // patch_data wraps the fields in a patch object, and the note it answers carries them in data.
  auto patched = run(client.patch_data(got->id, Value{{"language", "fr"}}));
  ASSERT_TRUE(patched) << patched.error().display();
  EXPECT_EQ(server.requests().back()["body"], R"({"patch":{"language":"fr"}})");
  EXPECT_EQ((*patched->data)["language"], "fr");

  auto unknown = run(client.get_note("ffffffffffffffffffffffff"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ApiError::Kind::NotFound);
}

// put_file registers bytes and a content type for each key. When the stored type is unusable, the
// type comes from the extension matched without regard to case (PNG gives image/png). With no
// extension, as for blob and a dot-file name, it is application/octet-stream. A usable type is
// kept as sent.
TEST_F(ApiTest, FileBytesTakesTheContentTypeFromTheAnswerOrTheExtension) {
  client.set_token(server.sign_in("ann@example.com"));
  const std::string owner = "0123456789abcdef01234567";
  // The stand-in server always sends some "Content-Type"; one with a byte
  // outside printable ASCII counts as none.
  const std::string unusable = "image/\xC3\xA9";
  server.put_file(owner + "/pic.PNG", "png-bytes", unusable);
  server.put_file(owner + "/blob", "raw", unusable);
  server.put_file(owner + "/notes.txt", "text", "text/plain; charset=utf-8");
  server.put_file(owner + "/.hidden", "h", unusable);
  struct Case {
    std::string key;
    std::string bytes;
    std::string type;
  } cases[] = {{owner + "/pic.PNG", "png-bytes", "image/png"},
               {owner + "/blob", "raw", "application/octet-stream"},
               {owner + "/notes.txt", "text", "text/plain; charset=utf-8"},
               {owner + "/.hidden", "h", "application/octet-stream"}};
  for (const auto& c : cases) {
    auto file = run(client.file_bytes(c.key));
    ASSERT_TRUE(file) << c.key << ": " << file.error().display();
    EXPECT_EQ(file->bytes, c.bytes);
    EXPECT_EQ(file->content_type, c.type) << c.key;
  }
  // The slash between owner and file name reaches the server as a plain slash, so file keys keep
  // their path shape.
  EXPECT_EQ(server.requests().back()["path"], "/api/files/" + owner + "/.hidden");
  auto missing = run(client.file_bytes(owner + "/none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ApiError::Kind::NotFound);
  // A key that climbs out with .. fails; only the failure is checked, not its kind.
  EXPECT_FALSE(run(client.file_bytes(owner + "/../etc")));
}

// A 20000-byte body sent through upload_chunks reports progress after each chunk, 8192, then
// 16384, then the remainder up to 20000, each time with a total of 20000.
TEST_F(ApiTest, UploadsAStreamedBodyWithProgress) {
  std::string body(20000, 'u');
  std::vector<std::uint64_t> sent;
  // The callback holds sent by reference, and send blocks until the upload ends, so sent outlives
  // every call.
  auto progress = std::make_shared<Progress>([&](std::uint64_t s, std::uint64_t total) {
    EXPECT_EQ(total, 20000u);
    sent.push_back(s);
  });
  // A path without a route: the server logs the raw body as it came.
  auto upload = client.request("POST", "/api/raw-upload");
  upload.header("Content-Type", "application/octet-stream").body(upload_chunks(body, progress));
  auto answer = send(std::move(upload));
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{8192, 16384, 20000}));
  EXPECT_EQ(server.requests().back()["body"], body);
}

}  // namespace
