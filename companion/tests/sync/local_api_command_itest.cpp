// The "local_api" command's three roads against the stand-in server.
#include "local_api/command.h"
#include "app/session.h"
#include "support/app_fixture.h"
#include "test_server.h"

#include <gtest/gtest.h>

using namespace quillet;
using quillet::test::AppFixture;

namespace {

// sign_in gets a real token and owner from the server and marks the session restored, since
// session calls wait until the restore is done. call packs its arguments in the order workspace,
// method, path, body, offline. requests_to counts the recorded requests whose path starts with the
// prefix, each match adding 1.
class LocalApiCommandTest : public ::testing::Test {
 protected:
  LocalApiCommandTest() : fx(server.base_url()) {}

  void sign_in() {
    auto account = server.sign_in_as("ada@example.com");
    owner = account.user_id;
    session::set_session(*fx.app, state::Session{account.token, std::nullopt, account.user_id});
    fx.state->mark_restored();
  }
  local_api::CommandResult call(std::string method, std::string path, std::optional<std::string> body = std::nullopt,
                                bool offline = false, std::optional<std::string> workspace = std::nullopt) {
    return fx.run(local_api::command(*fx.app, {std::move(workspace), std::move(method), std::move(path),
                                               std::move(body), offline}));
  }
  size_t requests_to(const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.at("path").get<std::string>().starts_with(prefix);
    return n;
  }

  quillet::testing::TestServer server;
  AppFixture fx;
  std::string owner;
};

// Signed out, a notes read goes to the local library and fails as Unauthorized. A tag write is
// sent on to the server instead: with a 401 the command still succeeds but answers nothing, after
// exactly one request.
TEST_F(LocalApiCommandTest, SignedOutLocalRoadFailsAndCatalogWriteGetsNull) {
  auto local = call("GET", "/api/notes");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().kind, error::IpcError::Kind::Unauthorized);
  // The stand-in server has no tag routes; it answers as the server does without a token.
  server.add_fault({{"method", "PUT"}, {"path", "/api/tags/work"}, {"status", 401}, {"body", R"({"error":"sign in"})"}});
  auto catalog = call("PUT", "/api/tags/work", R"({"name":"x"})");
  ASSERT_TRUE(catalog);
  EXPECT_FALSE(*catalog);  // the server said 401
  EXPECT_EQ(requests_to("/api/tags/work"), 1u);
}

TEST_F(LocalApiCommandTest, LocalReadAndLocalWriteThatTellsThePagesAndWakesTheSync) {
  sign_in();
  // Until the library is downloaded, an online read answers nothing, so the page asks the server.
  // With the offline flag set, the empty library answers 200 at once.
  auto before_bootstrap = call("GET", "/api/notes?limit=5");
  ASSERT_TRUE(before_bootstrap);
  EXPECT_FALSE(*before_bootstrap);  // not downloaded yet: the page asks the server
  auto offline = call("GET", "/api/notes?limit=5", std::nullopt, true, "personal");
  ASSERT_TRUE(offline && *offline);
  EXPECT_EQ((*offline)->status, 200);
  EXPECT_TRUE((*offline)->body.at("notes").empty());

  (void)fx.libraries->wake_signal().try_take();
  fx.shell.clear();
  // The body carries whitespace around the JSON, and the workspace "" means personal. The write
  // must send one note-change naming the new id and wake the sync.
  auto created = call("POST", "/api/notes", "  {\"text\":\"hello\",\"title\":\"Plan\"}\n", false, "");
  ASSERT_TRUE(created && *created);
  EXPECT_EQ((*created)->status, 200);
  const std::string id = (*created)->body.at("id");
  auto changes = fx.shell.events("note-change");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NE(changes[0].dump().find(id), std::string::npos);
  EXPECT_TRUE(fx.libraries->wake_signal().try_take());

  auto read = call("GET", "/api/notes/" + id, std::nullopt, true);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->body.at("title"), "Plan");

  // Text after the JSON makes the body invalid. The error carries the parser's position.
  auto bad = call("POST", "/api/notes", "{\"text\":1} x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, error::IpcError::Kind::Internal);
  EXPECT_NE(bad.error().message.find(" at line 1 column"), std::string::npos) << bad.error().message;
}

// The server answers 201, yet the reply reports 200 with the server's body. The write is followed
// by one sync pass that downloads the library, requests topics, and sends a lists event naming
// both "topics" and "tags".
TEST_F(LocalApiCommandTest, CatalogWriteOnlineRunsOneSyncPassAndTellsTheLists) {
  sign_in();
  server.add_fault({{"method", "PUT"}, {"path", "/api/tags/work"}, {"status", 201}, {"body", R"({"renamed":true})"}});
  fx.shell.clear();
  auto written = call("PUT", "/api/tags/work?x=1", R"({"name":"play"})");
  ASSERT_TRUE(written && *written);
  EXPECT_EQ((*written)->status, 200);
  EXPECT_EQ((*written)->body, json::Value::parse(R"({"renamed":true})"));
  // The pass downloaded the library, so local reads are answered now.
  auto store = fx.libraries->open(owner, std::nullopt);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get_sync_state("bootstrap_complete"), "true");
  EXPECT_GE(requests_to("/api/topics"), 1u);
  bool lists_told = false;
  for (const auto& event : fx.shell.events("note-change")) {
    lists_told |= event.dump().find("\"topics\"") != std::string::npos && event.dump().find("\"tags\"") != std::string::npos;
  }
  EXPECT_TRUE(lists_told);
  auto local = call("GET", "/api/notes");
  ASSERT_TRUE(local && *local);
}

TEST_F(LocalApiCommandTest, CatalogWriteFailuresAndTheOfflineFlag) {
  sign_in();
  server.clear_requests();
  // With the offline flag a catalog write is not sent at all: the answer is empty and the server
  // sees no request.
  auto offline = call("DELETE", "/api/topics/x", std::nullopt, true);
  ASSERT_TRUE(offline);
  EXPECT_FALSE(*offline);
  EXPECT_EQ(requests_to("/api/topics/x"), 0u);

  struct Case {
    int status;
    const char* body;
    std::optional<int> reply;
    const char* error;
  } cases[] = {
      {403, R"({"error":"not yours"})", 403, "not yours"},
      {404, R"({"error":"gone"})", 404, "not found"},
      {422, "", 422, "HTTP 422"},
      {500, R"({"error":"boom"})", std::nullopt, ""},
      {401, "", std::nullopt, ""},
  };
  // From the table: 403 keeps the server's message, 404 always reads "not found", an empty 422
  // becomes "HTTP 422", and 500 or 401 give an empty answer. In every case the command itself
  // succeeds.
  for (const auto& c : cases) {
    server.add_fault({{"method", "POST"}, {"path", "/api/notes/bulk"}, {"status", c.status}, {"body", c.body}});
    auto answer = call("POST", "/api/notes/bulk", R"({"ops":[]})");
    ASSERT_TRUE(answer) << c.status;
    if (!c.reply) {
      EXPECT_FALSE(*answer) << c.status;
      continue;
    }
    ASSERT_TRUE(*answer) << c.status;
    EXPECT_EQ((*answer)->status, *c.reply);
    EXPECT_EQ((*answer)->body.at("error"), c.error);
  }
}

// Only upper-case PUT, POST and DELETE on paths under "/api/" pass. A query string and %-escapes
// are allowed; "..", empty segments, backslashes, '#', control characters and non-ASCII are not.
TEST(Forwardable, OnlyWritesThatStayUnderTheApi) {
  struct Case {
    const char* method;
    const char* path;
    bool ok;
  } cases[] = {
      {"PUT", "/api/tags/work?x=1", true},     {"GET", "/api/tags/work", false},
      {"put", "/api/tags/work", false},        {"OPTIONS", "/api/tags/work", false},
      {"PUT", "/api/tags/../admin", false},    {"PUT", "/api/tags//x", false},
      {"PUT", "/api/tags/a\\b", false},        {"PUT", "/api/tags/a#b", false},
      {"PUT", "/api/tags/a\nb", false},        {"PUT", "/api/tags/é", false},
      {"DELETE", "/api/topics/a%20b", true},   {"POST", "/other/api/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(local_api::forwardable(c.method, c.path), c.ok) << c.method << " " << c.path;
}

}  // namespace
