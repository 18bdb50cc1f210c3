// Pulling: bootstrap and change pages into the client's own store, cursors
// that run out, the sync interface taken away, a colleague in a shared
// workspace, tokens, and files.
#include "store/store.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace quillet::test_server::testing {
namespace {

// Each test gets its own client store in a fresh temporary directory, owned by the signed-in
// account, so pull() can apply pages to it.
class Pull : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    auto opened = store::Store::open(dir.file("lib.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    lib = *opened;
    // Records the signed-in account as owner of the store. The ASSERT stops SetUp at the first
    // failure.
    ASSERT_TRUE(lib->set_sync_state_checked("owner_user_id", ann.user_id));
  }

  // Pulls pages as the sync cycle does until the feed is complete; returns the
  // number of pages, or -status when the server refused one.
  int pull() {
    // The cap of 99 passes keeps a feed that never completes from looping forever; reaching it
    // returns 0.
    for (int pages = 1; pages < 100; ++pages) {
      // The store counts as bootstrapping for as long as it holds no bootstrap_complete state.
      bool bootstrapping = !lib->get_sync_state("bootstrap_complete");
      auto cursor = lib->get_sync_state("cursor");
      std::string path = std::string("/api/sync/") + (bootstrapping ? "bootstrap" : "changes");
      // The first request of a fresh store carries no cursor; later ones continue from the cursor
      // the store holds after the last applied page.
      if (cursor) path += "?cursor=" + *cursor;
      Answer page = send("GET", path);
      // A refused page returns its status negated, so 410 gives -410 and callers can tell it from
      // a page count.
      if (page.status != 200) return -page.status;
      store::RemoteBatch batch;
      for (const auto& e : page.body["events"]) batch.changes.push_back(e);
      batch.cursor = page.body["cursor"].get<std::string>();
      batch.bootstrap = bootstrapping;
      // complete is taken only for bootstrap pages; a complete changes page ends the loop below
      // instead.
      batch.complete = bootstrapping && page.body["complete"] == true;
      // The revision is copied only when the bootstrap page carries an integer one.
      if (bootstrapping && page.body["revision"].is_number_integer()) batch.revision = page.body["revision"];
      auto applied = lib->apply_remote(batch);
      EXPECT_TRUE(applied) << applied.error().message;
      if (!applied) return 0;
      // A complete bootstrap page does not return, and the next pass reads changes instead. So
      // three bootstrap pages plus one changes page count 4.
      if (!bootstrapping && page.body["complete"] == true) return pages;
    }
    return 0;
  }

  // Reads the note from the client store, giving "<absent>" when the store has no such note so
  // tests can compare it as text.
  std::string text_of(const std::string& id) {
    auto note = lib->get(id);
    return note ? note->text : "<absent>";
  }

  quillet::test::TempDir dir;
  std::shared_ptr<store::Store> lib;
};

TEST_F(Pull, PagesOfASetSizeCarryTheCursorOn) {
  server.set_settings({{"pageSize", 2}});
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(server_id(i));
    create(ids.back(), {{"text", "v1"}});
  }
  // Three bootstrap pages of 2, 2 and 1 notes, then one page of changes.
  EXPECT_EQ(pull(), 4);
  for (const auto& id : ids) EXPECT_EQ(text_of(id), "v1");

  // Three changes come in two pages, the cursor carried from one to the next.
  for (int i = 0; i < 3; ++i) server.put_note({{"email", "ann@example.com"}, {"note", {{"id", ids[i]}, {"text", "v2"}}}});
  // Three changes at two per page arrive as pages of 2 and 1, so the count is 2.
  EXPECT_EQ(pull(), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text_of(ids[i]), "v2");
  // A quiet feed gives one complete page with a cursor that stays valid.
  EXPECT_EQ(pull(), 1);
  // A second quiet pull also returns 1, so the cursor the first one stored is still accepted.
  EXPECT_EQ(pull(), 1);
}

TEST_F(Pull, ARecoveryDownloadAfter410RefreshesWhatChangedWhileTheClientHeldIt) {
  server.set_settings({{"pageSize", 2}});
  std::string kept = server_id(1), changed = server_id(2), purged = server_id(3), added = server_id(4);
  create(kept, {{"text", "same"}});
  create(changed, {{"text", "before"}});
  create(purged, {{"text", "doomed"}});
  // pull() returns a positive count only once the changes feed reports complete.
  ASSERT_GT(pull(), 0);
  EXPECT_EQ(text_of(changed), "before");
  server.put_note({{"email", "ann@example.com"}, {"note", {{"id", changed}, {"text", "after"}}}});
  EXPECT_GT(pull(), 0);
  EXPECT_EQ(text_of(changed), "after");

  // While the client is away, the note changes again, another goes and a
  // third arrives; then the server forgets the feed the client's cursor points into.
  server.put_note({{"email", "ann@example.com"}, {"note", {{"id", changed}, {"text", "after again"}}}});
  server.put_note({{"email", "ann@example.com"}, {"purge", purged}});
  server.put_note({{"email", "ann@example.com"}, {"note", {{"id", added}, {"text", "new"}}}});
  // After this, the cursor the store holds can no longer be continued, as the 410 with
  // syncCursorExpired below shows.
  server.expire_cursors({{"email", "ann@example.com"}});
  Answer gone = send("GET", "/api/sync/changes?cursor=" + *lib->get_sync_state("cursor"));
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.body["error"], "syncCursorExpired");

  // restart_bootstrap puts the store back into bootstrap, so pull() downloads everything again.
  // Once it finishes, the purged note must be gone from the store and bootstrap_recovery must no
  // longer be set.
  ASSERT_TRUE(lib->restart_bootstrap());
  EXPECT_GT(pull(), 0);
  EXPECT_EQ(text_of(changed), "after again");
  EXPECT_EQ(text_of(kept), "same");
  EXPECT_EQ(text_of(added), "new");
  EXPECT_EQ(text_of(purged), "<absent>");
  EXPECT_FALSE(lib->get_sync_state("bootstrap_recovery"));
}

// After an edit, the bootstrap event, its note's syncRevision and the page's revision all equal
// the revision of the last feed entry, which is the edit, not the create.
TEST_F(Pull, BootstrapEventsCarryTheRevisionOfTheNotesLastChange) {
  std::string id = server_id(1);
  create(id);
  server.put_note({{"email", "ann@example.com"}, {"note", {{"id", id}, {"text", "edited"}}}});
  Answer page = send("GET", "/api/sync/bootstrap");
  Json feed = server.library({{"email", "ann@example.com"}})["feed"];
  ASSERT_EQ(page.body["events"].size(), 1u);
  EXPECT_EQ(page.body["events"][0]["revision"], feed.back()["revision"]);
  EXPECT_EQ(page.body["events"][0]["note"]["syncRevision"], feed.back()["revision"]);
  EXPECT_EQ(page.body["revision"], feed.back()["revision"]);
}

TEST_F(Pull, CursorsTheServerCannotContinueAnswer410) {
  create(server_id(1));
  // A number larger than the one-entry feed, a negative number, plain text and two malformed
  // bootstrap cursors must each be refused with 410.
  for (std::string cursor : {"99", "-1", "abc", "b:99:x", "b:1"}) {
    // Cursors starting with b: go to the bootstrap endpoint and the rest go to changes.
    std::string path = cursor.starts_with("b:") ? "/api/sync/bootstrap?cursor=" : "/api/sync/changes?cursor=";
    Answer a = send("GET", path + cursor);
    EXPECT_EQ(a.status, 410) << cursor;
    EXPECT_EQ(a.body["error"], "syncCursorExpired") << cursor;
  }
}

TEST_F(Pull, TheSyncInterfaceCanBeMissingOrAskForAnUpgrade) {
  struct Case {
    const char* sync;
    int status;
  };
  // The sync setting sets the status of all three sync endpoints alike: absent gives 404, upgrade
  // gives 426 and on gives 200.
  for (Case c : {Case{"absent", 404}, Case{"upgrade", 426}, Case{"on", 200}}) {
    SCOPED_TRACE(c.sync);
    server.set_settings({{"sync", c.sync}});
    EXPECT_EQ(send("GET", "/api/sync/bootstrap").status, c.status);
    EXPECT_EQ(send("GET", "/api/sync/changes?cursor=0").status, c.status);
    EXPECT_EQ(push({{"operationId", op_id()}, {"noteId", "n"}, {"kind", "restore"}}).status, c.status);
  }
}

TEST_F(Pull, AColleaguesChangesReachTheSharedWorkspaceWithTheirAuthor) {
  const std::string workspace = "00000000000000000000a11c";
  auto bob = server.sign_in_as("bob@example.com");
  std::string id = server_id(1);
  // The second account pushes into the shared workspace with its own token.
  Answer a = push({{"operationId", op_id()}, {"noteId", id}, {"kind", "create"}, {"note", {{"id", id}, {"text", "bob's"}}}},
                  bob.token, workspace);
  ASSERT_EQ(a.status, 200);
  // A third account's note is written straight into the workspace with a partial flag and a
  // history entry, and both must reach the changes page unchanged.
  server.put_note({{"email", "carol@example.com"},
                   {"workspace", workspace},
                   {"note", {{"text", "half done"}, {"partial", true}}},
                   {"history", {{{"id", "h-9"}, {"kind", "edit"}}}}});

  // Reading the workspace needs its id in the workspace header; cursor 0 asks for the feed from
  // its start.
  Answer page = send("GET", "/api/sync/changes?cursor=0", nullptr, "", workspace);
  ASSERT_EQ(page.body["events"].size(), 2u);
  // The note keeps the user id of the account that pushed it, not that of the reader.
  EXPECT_EQ(page.body["events"][0]["note"]["userId"], bob.user_id);
  EXPECT_EQ(page.body["events"][1]["note"]["partial"], true);
  EXPECT_EQ(page.body["events"][1]["history"][0]["id"], "h-9");
  // Ann's personal library holds none of it, and a header that names no
  // workspace is refused.
  EXPECT_TRUE(send("GET", "/api/sync/changes?cursor=0").body["events"].empty());
  // A header naming something that is not a workspace gets 403.
  EXPECT_EQ(send("GET", "/api/sync/changes?cursor=0", nullptr, "", "not-a-workspace").status, 403);
}

// Unpadded base64url, as the client decodes the token's claims.
std::string from_base64url(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    // Maps one base64url character to its 6-bit value: A to Z give 0 to 25, a to z give 26 to 51,
    // digits give 52 to 61, and - and _ give 62 and 63.
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-' ? 62 : c == '_' ? 63 : -1;
    // Any other character, padding = included, gives the marker text instead of bytes.
    if (v < 0) return "<not base64url>";
    bits = bits << 6 | static_cast<unsigned>(v);
    // Bits build up six at a time, and each time eight or more are held the top eight are emitted.
    // For "QQ", Q is 16, so after two characters bits is 1040 with count 12; count drops to 4 and
    // the byte is 1040 >> 4 = 65, 'A'. Leftover bits of an unpadded tail are dropped.
    if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xff);
  }
  return out;
}

TEST_F(Pull, TokensAreThreeBase64UrlPartsWithTheUserAsSubject) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each dot ends one part and the search restarts just after it. The text after the last dot is
  // added below, so a token with no dot gives one part.
  for (std::size_t dot; (dot = ann.token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(ann.token.substr(start, dot - start));
  }
  parts.push_back(ann.token.substr(start));
  ASSERT_EQ(parts.size(), 3u);
  // The first part decodes to a JSON header with typ JWT, and the second to claims whose sub is
  // the account's user id.
  EXPECT_EQ(Json::parse(from_base64url(parts[0]))["typ"], "JWT");
  EXPECT_EQ(Json::parse(from_base64url(parts[1]))["sub"], ann.user_id);
  EXPECT_EQ(send("GET", "/api/profile").body["id"], ann.user_id);

  // Once the account is revoked, the same token gets 401.
  server.call("POST", "/__control/revoke", Json{{"email", "ann@example.com"}}.dump());
  EXPECT_EQ(send("GET", "/api/profile").status, 401);

  // Opaque tokens, for a client that must learn the user from the profile.
  server.set_settings({{"opaqueTokens", true}});
  // A sign-in under opaqueTokens gives a 64-character token with no dots, yet the profile still
  // resolves it to the same user.
  auto again = server.sign_in_as("ann@example.com");
  EXPECT_EQ(again.token.find('.'), std::string::npos);
  EXPECT_EQ(again.token.size(), 64u);
  EXPECT_EQ(send("GET", "/api/profile", nullptr, again.token).body["id"], ann.user_id);
}

TEST_F(Pull, AFileStoredWithoutATypeIsServedWithoutOne) {
  // std::nullopt stores the file with no content type.
  server.put_file("k/plain", "bytes", std::nullopt);
  server.put_file("k/typed", "bytes", "image/png");
  Answer bare = send("GET", "/api/files/k/plain");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.headers.count("Content-Type"), 0u);
  Answer typed = send("GET", "/api/files/k/typed");
  // A stored type is sent back as the Content-Type header.
  EXPECT_EQ(typed.headers.find("Content-Type")->second, "image/png");
}

TEST_F(Pull, CataloguesAreServedAsSet) {
  Json plugins = Json::array({{{"id", "p1"}, {"name", "Tasks"}}});
  Json schema = {{"pluginId", "u1"}, {"revision", 3}, {"manifestYaml", "name: u1"}};
  // Before any catalog is set, the plugin list is an empty array.
  EXPECT_EQ(send("GET", "/api/plugins").body, Json::array());
  server.call("PUT", "/__control/catalogs",
              Json{{"plugins", plugins}, {"userPlugins", Json::array()}, {"schemas", {schema}}}.dump());
  EXPECT_EQ(send("GET", "/api/plugins").body, plugins);
  // Schemas are looked up by plugin id and revision, so the same plugin at revision 4, never set,
  // gives 404.
  EXPECT_EQ(send("GET", "/api/user-plugins/schemas/u1/3").body, schema);
  EXPECT_EQ(send("GET", "/api/user-plugins/schemas/u1/4").status, 404);
}

}  // namespace
}  // namespace quillet::test_server::testing
