// The sync against the stand-in server: sign-in, full download of the
// personal and a workspace library, the change feed in pages, an expired
// cursor and an old protocol, push verdicts, media before the push, and the
// payloads the pages receive.
#include "sync/cycle.h"
#include "sync/live_relay.h"
#include "app/session.h"
#include "app/sign_in.h"
#include "support/server_fixture.h"
#include "app/words.h"
#include "app/workspace.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using quillet::test::AppFixture;
using quillet::test::ServerTest;

namespace {

std::string header_of(const Json& request, const std::string& name) {
  for (const auto& h : request["headers"]) {
    std::string n = h[0];
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) return h[1];
  }
  return "";
}

Json seed_notes(quillet::testing::TestServer& server, const std::string& email, int count,
                const std::optional<std::string>& workspace = std::nullopt, const std::string& prefix = "note") {
  Json notes = Json::array();
  for (int i = 0; i < count; ++i) notes.push_back({{"text", prefix + " " + std::to_string(i)}});
  Json body = {{"email", email}, {"notes", notes}};
  if (workspace) body["workspace"] = *workspace;
  return server.call("POST", "/__control/notes", body.dump());
}

class SyncScenario : public ServerTest {
 protected:
  // Every event of one sync cycle, as "name" and payload, in order.
  struct CycleEvents final : sync::SyncHost {
    void event(std::string_view name, const quillet::json::Value& payload) override {
      seen.emplace_back(std::string(name), payload);
    }
    api::Task<api::ApiResult<bool>> prefetch_media(store::Store&) override { co_return false; }
    std::vector<std::pair<std::string, quillet::json::Value>> seen;
  };
  CycleEvents cycle() {
    CycleEvents events;
    auto done = fx.run(sync::cycle(library(), fx.state->client().snapshot_in(std::nullopt), events, {}));
    EXPECT_TRUE(done) << done.error().display();
    return events;
  }
};

TEST_F(SyncScenario, SignInSendsNoSessionHeadersAndKeepsTheToken) {
  session::set_session(*fx.app, state::Session{"stale-token", std::nullopt, std::nullopt});
  std::string owner = sign_in(" ann@example.com\n");
  EXPECT_EQ(owner.size(), 24u);
  auto requests = requests_to("/api/auth/otp/");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(header_of(r, "authorization"), "");
    EXPECT_EQ(header_of(r, "x-quillet-workspace"), "");
  }
  auto asked = Json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(asked["email"], "ann@example.com");
  EXPECT_EQ(asked["language"], "en");
  EXPECT_TRUE(asked.contains("timeZone"));
  EXPECT_FALSE(asked.contains("code"));
  auto verified = Json::parse(requests[1]["body"].get<std::string>());
  EXPECT_FALSE(verified.contains("timeZone"));
  EXPECT_TRUE(verified["language"].is_null());

  auto token = fx.state->session()->token;
  EXPECT_EQ(fx.keychain.entries().at(fx.state->base_url()), token);
  EXPECT_EQ(fx.state->client().token(), token);
  // The profile refresh follows and sends the session again with the user.
  ASSERT_TRUE(AppFixture::eventually([&] { return fx.shell.events("session-changed").size() >= 3; }));
  EXPECT_EQ(fx.shell.events("session-changed").back()["user"]["email"], "ann@example.com");
}

TEST_F(SyncScenario, ASignInTheKeychainRefusesHoldsForThisRunAndSaysSo) {
  sign_in(email);
  auto notices = [&] {
    std::vector<std::string> out;
    for (const auto& c : fx.shell.calls())
      if (c.starts_with("notice:")) out.push_back(c);
    return out;
  };
  EXPECT_TRUE(notices().empty());
  session::sign_out(*fx.app);
  fx.keychain.refuse_stores();
  sign_in(email);
  EXPECT_TRUE(fx.state->signed_in());
  EXPECT_TRUE(fx.keychain.entries().empty());
  EXPECT_EQ(notices(), std::vector<std::string>{"notice:sign-in-not-kept:" +
                                                std::string(words::for_language("en").sign_in_not_kept)});
}

TEST_F(SyncScenario, AWrongCodeLeavesTheSessionAlone) {
  ASSERT_TRUE(fx.run(sign_in::auth_request_otp(*fx.app, email, std::nullopt)));
  auto verified = fx.run(sign_in::auth_verify_otp(*fx.app, email, "000000x", std::nullopt));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, error::IpcError::Kind::Server);
  EXPECT_FALSE(fx.state->signed_in());
  EXPECT_TRUE(fx.keychain.entries().empty());
}

TEST_F(SyncScenario, BootstrapsPersonalAndWorkspaceLibrariesInPages) {
  std::string owner = sign_in(email);
  std::string ws = quillet::test::hex_id(0xabc);
  server.set_settings({{"pageSize", 5}});
  seed_notes(server, email, 12);
  seed_notes(server, email, 7, ws, "shared");

  int passes = sync_until_idle();
  EXPECT_GE(passes, 4);  // three pages of five, then the change feed
  EXPECT_EQ(library()->sync_status().downloaded, 12u);
  EXPECT_EQ(library()->get_sync_state("bootstrap_complete"), "true");
  EXPECT_EQ(library()->get_sync_state("library_complete"), "true");
  // One resync when the download completes; no per-note events before.
  auto changes = fx.shell.events("note-change");
  EXPECT_EQ(std::count_if(changes.begin(), changes.end(), [](const Json& c) { return c["kind"] == "resync"; }), 1);
  EXPECT_EQ(std::count_if(changes.begin(), changes.end(), [](const Json& c) { return c["kind"] == "change"; }), 0);
  auto status = fx.shell.events("library-status").back();
  EXPECT_TRUE(status["workspace"].is_null());
  EXPECT_EQ(status["status"]["downloaded"], 12);
  EXPECT_EQ(status["status"]["complete"], true);

  auto first = try_pass(ws);
  ASSERT_TRUE(first) << first.error().display();
  sync_until_idle(ws);
  EXPECT_EQ(library(ws)->sync_status().downloaded, 7u);
  for (const auto& r : requests_to("/api/sync/bootstrap")) {
    bool personal = header_of(r, "x-quillet-workspace").empty();
    EXPECT_TRUE(personal || header_of(r, "x-quillet-workspace") == ws);
  }
  EXPECT_EQ(fx.shell.events("library-status").back()["workspace"], ws);
}

// A workspace is shared: its notes carry their authors' ids, and a note the
// server has not finished yet waits for its finished version. Neither may stop
// the rest of the library.
TEST_F(SyncScenario, AColleaguesNotesReachASharedWorkspaceAndUnfinishedOnesWait) {
  const std::string owner = sign_in(email);
  std::string ws = quillet::test::hex_id(0xabd);
  const std::string colleague = "cleo@example.com";
  seed_notes(server, colleague, 3, ws, "from cleo");
  Json unfinished = server.call("POST", "/__control/notes",
                                Json{{"email", colleague}, {"workspace", ws},
                                     {"note", {{"text", "half"}, {"partial", true}}}}.dump());
  const std::string half_id = unfinished["noteId"];

  sync_until_idle(ws);
  auto store = library(ws);
  EXPECT_EQ(store->sync_status().downloaded, 3u);
  EXPECT_EQ(store->get_sync_state("library_complete"), "true");
  EXPECT_FALSE(store->get(half_id));

  server.call("POST", "/__control/notes",
              Json{{"email", colleague}, {"workspace", ws}, {"note", {{"id", half_id}, {"text", "whole"}}}}.dump());
  sync_until_idle(ws);
  ASSERT_TRUE(store->get(half_id));
  EXPECT_EQ(store->get(half_id)->text, "whole");
  EXPECT_NE(store->get(half_id)->extra.at("userId").get<std::string>(), owner);
}

TEST_F(SyncScenario, ChangeFeedPagesBringPerNoteEvents) {
  sign_in(email);
  sync_until_idle();
  fx.shell.clear();
  server.set_settings({{"pageSize", 3}});
  seed_notes(server, email, 7, std::nullopt, "later");
  EXPECT_TRUE(pass());   // 3 of 7
  EXPECT_TRUE(pass());   // 6 of 7
  EXPECT_FALSE(pass());  // the last, then catalogues: complete
  EXPECT_EQ(library()->sync_status().downloaded, 7u);
  auto changes = fx.shell.events("note-change");
  int per_note = 0;
  for (const auto& c : changes) {
    if (c["kind"] != "change") continue;
    ++per_note;
    EXPECT_EQ(c["change"]["seq"], 0);
    EXPECT_GE(c["change"]["version"].get<int64_t>(), 1000000000);
  }
  EXPECT_EQ(per_note, 7);
  auto cursors = requests_to("/api/sync/changes");
  ASSERT_FALSE(cursors.empty());
  EXPECT_NE(cursors.back()["path"].get<std::string>().find("cursor="), std::string::npos);
}

TEST_F(SyncScenario, AnExpiredCursorRestartsTheDownload) {
  sign_in(email);
  seed_notes(server, email, 4);
  sync_until_idle();
  server.expire_cursors({{"email", email}});
  auto restarted = try_pass();
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(*restarted);
  EXPECT_TRUE(library()->get_sync_state("bootstrap_recovery"));
  EXPECT_FALSE(library()->get_sync_state("bootstrap_complete"));
  sync_until_idle();
  EXPECT_FALSE(library()->get_sync_state("bootstrap_recovery"));
  EXPECT_EQ(library()->get_sync_state("bootstrap_complete"), "true");
  EXPECT_EQ(library()->sync_status().downloaded, 4u);
}

// While the download after an expired cursor runs, nothing is pushed; an
// edit made meanwhile waits for its end and then reaches the server, and
// the downloaded copy of its note does not undo it here.
TEST_F(SyncScenario, AnEditMadeDuringARecoveryDownloadWaitsForItsEndAndSurvivesIt) {
  sign_in(email);
  seed_notes(server, email, 5);
  sync_until_idle();
  const std::string id = server.library({{"email", email}})["notes"][0]["id"];
  server.set_settings({{"pageSize", 2}});
  server.expire_cursors({{"email", email}});
  ASSERT_TRUE(pass());  // the cursor is refused: the download starts again
  ASSERT_TRUE(library()->get_sync_state("bootstrap_recovery"));
  write(std::nullopt, id, "edited while downloading", "update");
  server.clear_requests();
  int passes = 0;
  while (library()->get_sync_state("bootstrap_recovery") && passes++ < 10) {
    pass();
    if (library()->get_sync_state("bootstrap_recovery")) {
      EXPECT_TRUE(requests_to("/api/sync/push").empty()) << "pushed during the download, pass " << passes;
    }
    EXPECT_EQ(library()->get(id)->text, "edited while downloading") << "pass " << passes;
  }
  EXPECT_GE(passes, 2);
  sync_until_idle();
  EXPECT_EQ(requests_to("/api/sync/push").size(), 1u);
  EXPECT_EQ(library()->sync_status().pending, 0u);
  EXPECT_EQ(library()->get(id)->text, "edited while downloading");
  std::string on_server;
  const auto held = server.library({{"email", email}});
  for (const auto& note : held["notes"]) {
    if (note["id"] == id) on_server = note.value("text", "");
  }
  EXPECT_EQ(on_server, "edited while downloading");
}

// A page that costs more than one step may spend is refused with a clear
// failure as it arrives or before it is applied; the library stays whole and
// syncs on once the server sends sane pages again.
TEST_F(SyncScenario, APageTooLargeToHoldIsRefusedAndSyncGoesOn) {
  sign_in(email);
  // Each page's "events" is `count` times `item` and one more; `gzip` compresses it.
  struct Case {
    const char* what;
    const char* item;
    int count;
    bool gzip;
    std::string error;
  } cases[] = {
      // 50 million zeros: about 100 KB gzip-compressed, 100 MB unpacked.
      {"a compressed flood", "0", 50'000'000, true, "transport: body larger than 67108864 bytes"},
      // 5 million zeros: 10 MB, within the size bound, but far more values than a page holds.
      {"a flood of values", "0", 5'000'000, false, "too many values"},
      {"too many changes", "{}", 10'000, false, "malformed response: sync page of 10001 changes, more than 10000"},
  };
  for (const auto& c : cases) {
    server.add_fault({{"path", "/api/sync/bootstrap"},
                      {"status", 200},
                      {"body", R"({"cursor":"c","complete":true,"events":[)"},
                      {"repeat", {{"text", std::string(c.item) + ","}, {"count", c.count}}},
                      {"bodyEnd", std::string(c.item) + "]}"},
                      {"gzip", c.gzip}});
    auto result = try_pass();
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error().display().find(c.error), std::string::npos) << c.what << ": " << result.error().display();
    EXPECT_FALSE(library()->get_sync_state("bootstrap_complete")) << c.what;
  }
  seed_notes(server, email, 3);
  sync_until_idle();
  EXPECT_EQ(library()->sync_status().downloaded, 3u);
  EXPECT_EQ(library()->get_sync_state("bootstrap_complete"), "true");
}

TEST_F(SyncScenario, AnOldProtocolIsAnUpgradeError) {
  sign_in(email);
  for (const char* mode : {"absent", "upgrade"}) {
    server.set_settings({{"sync", mode}});
    auto result = try_pass();
    ASSERT_FALSE(result) << mode;
    EXPECT_EQ(result.error().kind, api::ApiError::Kind::Server) << mode;
    EXPECT_EQ(result.error().status, 426) << mode;
  }
  EXPECT_EQ(fx.run(library::sync_pass(*fx.app, std::nullopt, library())).error().status, 426);
}

TEST_F(SyncScenario, PushVerdictsLandInTheOutbox) {
  sign_in(email);
  sync_until_idle();
  auto store = library();

  // Accepted: the temporary id becomes the server's, and the cycle says so,
  // old id first, before it reports the change acknowledged.
  write(std::nullopt, "local-accepted", "first");
  auto events = cycle().seen;
  EXPECT_EQ(store->sync_status().pending, 0u);
  EXPECT_FALSE(store->get("local-accepted"));
  auto on_server = server.library({{"email", email}})["notes"];
  ASSERT_EQ(on_server.size(), 1u);
  const std::string server_id = on_server[0]["id"];
  EXPECT_TRUE(store->get(server_id));
  std::vector<std::string> order;
  for (const auto& [name, payload] : events) {
    if (name == "note-id-changed") {
      EXPECT_EQ(payload, (quillet::json::Value{{"oldId", "local-accepted"}, {"newId", server_id}}));
    }
    if (name == "note-id-changed" || name == "op-acked") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"note-id-changed", "op-acked"}));
  sync_until_idle();

  // Retry: deferred with the back-off, no rejection.
  server.add_push_verdict({{"verdict", "retry"}, {"error", "busy"}});
  write(std::nullopt, "local-retry", "second");
  EXPECT_TRUE(pass());
  auto status = store->sync_status();
  EXPECT_EQ(status.pending, 1u);
  EXPECT_EQ(status.blocked, 0u);
  EXPECT_FALSE(*store->next_mutation());  // waiting for its time

  // Error: rejected with the server's text, shown as a failure.
  server.add_push_verdict({{"verdict", "error"}, {"error", "note too large"}});
  write(std::nullopt, "local-error", "third");
  pass();
  status = store->sync_status();
  EXPECT_EQ(status.blocked, 1u);
  ASSERT_EQ(status.failures.size(), 1u);
  EXPECT_EQ(status.failures[0].message, "note too large");
  EXPECT_EQ(status.failures[0].note_id, "local-error");

  // The rejected note goes again after "library_retry".
  ASSERT_TRUE(library::library_retry(*fx.app, std::nullopt));
  pass();
  EXPECT_EQ(store->sync_status().blocked, 0u);
}

TEST_F(SyncScenario, AConflictDefersTheChangeAndOtherNotesGoOn) {
  sign_in(email);
  sync_until_idle();
  auto store = library();
  write(std::nullopt, "local-a", "a");
  sync_until_idle();
  auto server_id = server.library({{"email", email}})["notes"][0]["id"].get<std::string>();
  write(std::nullopt, server_id, "a changed", "update");
  server.add_push_verdict({{"verdict", "conflict"}, {"noteId", server_id}});
  auto failed = try_pass();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, api::ApiError::Kind::Conflict);
  EXPECT_EQ(store->sync_status().pending, 1u);
  EXPECT_FALSE(*store->next_mutation());  // waits with the back-off instead of blocking the outbox

  write(std::nullopt, "local-b", "b");
  sync_until_idle();
  EXPECT_EQ(store->sync_status().pending, 1u);  // only the deferred change is left
  EXPECT_EQ(server.library({{"email", email}})["notes"].size(), 2u);
}

TEST_F(SyncScenario, MediaIsUploadedBeforeThePush) {
  sign_in(email);
  sync_until_idle();
  std::vector<std::string> order;
  fx.libraries->set_media_hooks(sync::MediaHooks{
      [&order](std::shared_ptr<store::Store>, api::ApiClient, api::models::Mutation& m)
          -> api::Task<api::ApiResult<void>> {
        order.push_back("upload " + m.operation_id);
        if (m.note) m.note->text = "rewritten by the upload";
        co_return api::ApiResult<void>{};
      },
      {}});
  write(std::nullopt, "local-media", "with a picture");
  sync_until_idle();
  ASSERT_EQ(order.size(), 1u);
  auto notes = server.library({{"email", email}})["notes"];
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["text"], "rewritten by the upload");

  // Refused media rejects the change with its code; a 5xx defers it.
  fx.libraries->set_media_hooks(sync::MediaHooks{
      [](std::shared_ptr<store::Store>, api::ApiClient, api::models::Mutation&) -> api::Task<api::ApiResult<void>> {
        co_return tl::unexpected(api::ApiError::server(413, "too large"));
      },
      {}});
  write(std::nullopt, "local-big", "big");
  pass();
  auto failures = library()->sync_status().failures;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "attachment_too_large");

  // A server failure while uploading (500 exactly) waits to be tried again.
  fx.libraries->set_media_hooks(sync::MediaHooks{
      [](std::shared_ptr<store::Store>, api::ApiClient, api::models::Mutation&) -> api::Task<api::ApiResult<void>> {
        co_return tl::unexpected(api::ApiError::server(500, "upload failed"));
      },
      {}});
  ASSERT_TRUE(library::library_retry(*fx.app, std::nullopt));  // the refused change goes too
  write(std::nullopt, "local-later", "later");
  (void)try_pass();
  (void)try_pass();
  auto status = library()->sync_status();
  EXPECT_EQ(status.blocked, 0u);
  EXPECT_TRUE(status.failures.empty());
  EXPECT_EQ(status.pending, 2u);
  EXPECT_FALSE(*library()->next_mutation());  // both wait with the back-off
}

}  // namespace

namespace {

TEST_F(SyncScenario, AnOwnerLearntFromTheProfileGetsItsWorkspaceAndLibrariesThen) {
  auto account = server.sign_in_as(email);
  std::string ws = quillet::test::hex_id(0x5e);
  fx.state->with_settings([&](settings::Settings& s) { s.workspaces[account.user_id] = ws; });
  // A token whose owner this program cannot read: known only after the profile.
  session::set_session(*fx.app, state::Session{account.token, std::nullopt, std::nullopt});
  EXPECT_EQ(fx.state->client().workspace(), std::nullopt);
  (void)fx.libraries->wake_signal().try_take();
  fx.shell.clear();
  ASSERT_TRUE(AppFixture::eventually([&] { return fx.state->owner() == account.user_id; }));
  ASSERT_TRUE(AppFixture::eventually([&] { return fx.state->client().workspace() == ws; }));
  auto calls = fx.shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "reload_shortcuts"), calls.end());
  EXPECT_TRUE(fx.libraries->wake_signal().try_take());
}

// The library status that the pass sends names this pass's outcome: a
// conflict is no offline server, and the next good pass clears it at once.
TEST_F(SyncScenario, TheStatusSaysWhatStoppedThePassAndClearsOnTheNextGoodOne) {
  sign_in(email);
  sync_until_idle();
  write(std::nullopt, "local-a", "a");
  sync_until_idle();
  auto server_id = server.library({{"email", email}})["notes"][0]["id"].get<std::string>();
  write(std::nullopt, server_id, "a changed", "update");
  auto last_error = [&] {
    auto sent = fx.shell.events("library-status");
    return sent.empty() ? json::Value("none") : sent.back()["status"]["error"];
  };

  server.add_push_verdict({{"verdict", "conflict"}, {"noteId", server_id}});
  ASSERT_FALSE(try_pass());
  EXPECT_EQ(last_error(), json::Value("conflict"));

  server.call("POST", "/__control/faults", Json{{"path", "/api/sync*"}, {"status", 500}, {"body", "{}"}}.dump());
  ASSERT_FALSE(try_pass());
  EXPECT_EQ(last_error(), json::Value("server"));

  server.go_away();
  ASSERT_FALSE(try_pass());
  EXPECT_EQ(last_error(), json::Value("retrying"));
  server.come_back();

  ASSERT_TRUE(try_pass());
  EXPECT_EQ(last_error(), json::Value(nullptr));
}

// A token the server stopped taking during a sync signs out (the keychain
// entry goes too); the queued change waits in the library and is delivered
// once the same user signs in again.
TEST_F(SyncScenario, ARevokedTokenSignsOutOnASyncPassAndKeepsTheQueuedChange) {
  sign_in(email);
  sync_until_idle();
  write(std::nullopt, "local-a", "kept for later");
  server.call("POST", "/__control/revoke", Json{{"email", email}}.dump());
  auto pass = fx.run(library::run_pass(*fx.app));
  EXPECT_TRUE(pass.failed);
  EXPECT_FALSE(fx.state->signed_in());
  EXPECT_TRUE(fx.keychain.entries().empty());
  EXPECT_EQ(fx.shell.events("session-changed").back()["token"], json::Value(nullptr));

  sign_in(email);
  EXPECT_EQ(library()->sync_status().pending, 1u);
  sync_until_idle();
  EXPECT_EQ(library()->sync_status().pending, 0u);
  EXPECT_EQ(server.library({{"email", email}})["notes"][0]["text"], "kept for later");
}

TEST_F(SyncScenario, ARevokedTokenSignsOutOnTheProfileRefresh) {
  sign_in(email);
  ASSERT_TRUE(AppFixture::eventually([&] { return fx.shell.events("session-changed").size() >= 2; }));
  server.call("POST", "/__control/revoke", Json{{"email", email}}.dump());
  fx.run(session::refresh_profile(*fx.app));
  EXPECT_FALSE(fx.state->signed_in());
  EXPECT_TRUE(fx.keychain.entries().empty());
}

}  // namespace
