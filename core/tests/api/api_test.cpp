/*
 * Tests the API layer's helpers and the client's credential state. It covers how error bodies
 * become messages and how each ApiError kind displays, including the mapping from HTTP transport
 * failures. It also covers how an upload body is cut into pieces with progress reports, how a path
 * segment is percent-encoded, how the base URL is read from the environment, how response bytes
 * become text, and how client snapshots copy the token and workspace. Most cases are table rows
 * run through one loop. The base URL test changes the process environment and unsets the variable
 * at the end, so later tests see the built-in URL.
 */
#include "api/body_text.h"
#include "api/client.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quillet::api;

namespace {

// The table fixes the choice. A JSON "error" string is used as it is, even when empty. A
// non-string error keeps the whole body. HTML, empty, whitespace-only and over-200-character
// bodies fall back to "HTTP " plus the status. Any other body is returned trimmed.
TEST(ErrorMessage, PicksTheServersTextOrFallsBackToTheStatus) {
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {R"({"error":"bad"})", "bad"},
      {R"({"error":""})", ""},
      {R"({"error":5})", R"({"error":5})"},
      {"<html><body>Oops</body></html>", "HTTP 500"},
      {"", "HTTP 500"},
      {"  \n ", "HTTP 500"},
      {std::string(201, 'x'), "HTTP 500"},
      {std::string(200, 'x'), std::string(200, 'x')},
      {"  short text \n", "short text"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_message(500, c.body), c.expected) << c.body;
  // Characters, not bytes: 200 two-byte characters still fit.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(error_message(500, accents), accents);
  // The first string is 200 characters but 400 bytes, so it passes. One more é makes 201
  // characters, so the status text is used instead.
  EXPECT_EQ(error_message(500, accents + "\xC3\xA9"), "HTTP 500");
}

TEST(ApiError, DisplaysEveryKind) {
  EXPECT_EQ(ApiError::offline().display(), "offline");
  EXPECT_EQ(ApiError::unauthorized().display(), "unauthorized");
  EXPECT_EQ(ApiError::not_found().display(), "not found");
  EXPECT_EQ(ApiError::rate_limited().display(), "rate limited");
  EXPECT_EQ(ApiError::credits_exhausted().display(), "credits exhausted");
  EXPECT_EQ(ApiError::server(422, "bad").display(), "server error 422: bad");
  EXPECT_EQ(ApiError::transport("Request timed out").display(), "transport: Request timed out");
  EXPECT_EQ(ApiError::malformed("409 without a note body").display(), "malformed response: 409 without a note body");
  quillet::api::models::Note note;
  note.id = "n1";
  note.text = "secret text";
  // A conflict carries the server's note, yet it displays only as "conflict", so the note's text
  // never reaches the message.
  EXPECT_EQ(ApiError::conflict(note).display(), "conflict");
}

TEST(ApiError, FromHttpErrorByKind) {
  using quillet::http::HttpError;
  // Connection failures count as offline. Timeouts become a transport error with fixed wording
  // rather than the library's text. Decode failures become malformed responses, and any other
  // failure keeps its message under transport.
  EXPECT_EQ(ApiError::from_http_error({HttpError::Kind::Connect, "refused"}).kind, ApiError::Kind::Offline);
  auto timeout = ApiError::from_http_error({HttpError::Kind::Timeout, "Timeout was reached"});
  EXPECT_EQ(timeout.display(), "transport: Request timed out");
  auto decode = ApiError::from_http_error({HttpError::Kind::Decode, "bad gzip"});
  EXPECT_EQ(decode.display(), "malformed response: bad gzip");
  auto other = ApiError::from_http_error({HttpError::Kind::Other, "reset"});
  EXPECT_EQ(other.display(), "transport: reset");
}

// For example, 20000 bytes split as 8192 + 8192 + 3616. Progress fires once per piece with the
// running total and the full length: (8192, 20000), (16384, 20000), (20000, 20000). An empty body
// yields no piece and no progress call.
TEST(UploadChunks, HandsOutPiecesOfAtMost8192BytesWithProgress) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;
  } cases[] = {{20000, {8192, 8192, 3616}}, {8192, {8192}}, {0, {}}, {1, {1}}};
  for (const auto& c : cases) {
    std::string body(c.length, 'q');
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    auto stream = upload_chunks(body, std::make_shared<Progress>([&](std::uint64_t sent, std::uint64_t total) {
                                  progress.emplace_back(sent, total);
                                }));
    EXPECT_EQ(stream.length, c.length);
    std::vector<std::size_t> pieces;
    std::string joined;
    // next() returns an empty optional once the body is used up, which ends the loop.
    while (auto piece = stream.next()) {
      pieces.push_back(piece->size());
      joined += *piece;
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(joined, body);
    ASSERT_EQ(progress.size(), c.pieces.size());
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      sent += c.pieces[i];
      EXPECT_EQ(progress[i], std::make_pair(sent, static_cast<std::uint64_t>(c.length)));
    }
  }
}

TEST(PathSegment, EncodesOneSegmentAndRefusesDotSegments) {
  EXPECT_EQ(*path_segment("abc-_.~09"), "abc-_.~09");
  EXPECT_EQ(*path_segment("a/b"), "a%2Fb");
  // Dots stay literal inside a longer segment, since only a segment that is exactly "." or ".."
  // would change the path. The slash, ?, #, space and % are all escaped.
  EXPECT_EQ(*path_segment("../x?y#z w%"), "..%2Fx%3Fy%23z%20w%25");
  EXPECT_EQ(*path_segment("\xC3\xA9"), "%C3%A9");
  // Empty and dot-only segments are refused with a Transport error rather than encoded.
  for (std::string bad : {"", ".", ".."}) {
    auto r = path_segment(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Transport);
  }
}

TEST(BaseUrl, FromTheEnvironmentTrimmedAndCheckedForHttps) {
  struct Case {
    const char* env;
    std::string expected;
  } cases[] = {
      {nullptr, std::string(kBuiltInBaseUrl)},
      {"  https://example.com///  ", "https://example.com"},
      {"\xC2\xA0https://example.com/\t", "https://example.com"},
      {"///", std::string(kBuiltInBaseUrl)},
      {"   ", std::string(kBuiltInBaseUrl)},
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://example.com", std::string(kBuiltInBaseUrl)},
      {"http://127.0.0.1@example.com", std::string(kBuiltInBaseUrl)},
      {"http://127.0.0.1.example.com", std::string(kBuiltInBaseUrl)},
      {"ftp://example.com", std::string(kBuiltInBaseUrl)},
  };
  // Each row sets or clears the variable before reading it, so no row depends on the one before.
  for (const auto& c : cases) {
    if (c.env) {
      setenv("QUILLET_BASE_URL", c.env, 1);
    } else {
      unsetenv("QUILLET_BASE_URL");
    }
    EXPECT_EQ(server_base_url(), c.expected) << (c.env ? c.env : "(unset)");
  }
  unsetenv("QUILLET_BASE_URL");
  // normalize_base only drops trailing slashes; it applies no scheme check or fallback, so empty
  // input stays empty.
  EXPECT_EQ(normalize_base("https://a//"), "https://a");
  EXPECT_EQ(normalize_base(""), "");
}

TEST(BodyText, FollowsTheByteOrderMarkThenTheCharset) {
  // A byte-order mark wins over the declared charset and is stripped. Otherwise the charset
  // decodes the bytes, so Latin-1 é becomes its UTF-8 form. With no charset the stray byte becomes
  // U+FFFD, and an unknown charset leaves valid text unchanged.
  EXPECT_EQ(body_text("caf\xE9", std::string("text/plain; charset=ISO-8859-1")), "caf\xC3\xA9");
  EXPECT_EQ(body_text("caf\xE9", std::nullopt), "caf\xEF\xBF\xBD");
  EXPECT_EQ(body_text("\xEF\xBB\xBFok", std::string("text/plain; charset=latin1")), "ok");
  // The explicit length 6 keeps the embedded zero bytes of the UTF-16LE text after its mark.
  EXPECT_EQ(body_text(std::string("\xFF\xFEh\0i\0", 6), std::nullopt), "hi");
  EXPECT_EQ(body_text("ok", std::string("text/plain; charset=klingon")), "ok");
}

class ClientCells : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so the runtime must stay above the client, which is
  // built from its executor.
  std::unique_ptr<quillet::runtime::Runtime> runtime = std::move(*quillet::runtime::Runtime::create());
  ApiClient client{runtime->executor(), "https://example.com/", "companion", Application{"companion", "0.9.3"}};
};

TEST_F(ClientCells, SnapshotsKeepTheirOwnTokenAndWorkspace) {
  EXPECT_EQ(client.base_url(), "https://example.com");
  EXPECT_FALSE(client.has_token());
  // An empty token still counts as set, whereas an empty workspace clears to nullopt, as does an
  // empty workspace given to snapshot_in.
  client.set_token("");
  EXPECT_TRUE(client.has_token());
  client.set_token("t1");
  client.set_workspace("");
  EXPECT_EQ(client.workspace(), std::nullopt);
  client.set_workspace("ws1");
  ApiClient snap = client.snapshot_in("");
  EXPECT_EQ(snap.workspace(), std::nullopt);
  EXPECT_EQ(snap.token(), "t1");
  // In these cases the workspaces differ yet same_credentials holds; only a token change flips it.
  // Each snapshot then keeps its own token and workspace apart from the client.
  EXPECT_TRUE(ApiClient::same_credentials(client, snap));
  client.set_token("t2");
  EXPECT_EQ(snap.token(), "t1");
  EXPECT_FALSE(ApiClient::same_credentials(client, snap));
  snap.set_workspace("ws2");
  EXPECT_EQ(client.workspace(), "ws1");
  client.set_token(std::nullopt);
  ApiClient other = client.snapshot_in(std::nullopt);
  EXPECT_TRUE(ApiClient::same_credentials(client, other));
  other.set_token("t");
  EXPECT_FALSE(ApiClient::same_credentials(client, other));
}

}  // namespace
