// Opening libraries: new files, legacy files and their migration, redirects.
#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "api/models/outbox.h"
#include "json/value.h"
#include "store/schema.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace quillet::store {
namespace {

using test::count;
using test::text_of;

// Opens the file directly as a Database, with no store migration, and throws on failure so callers
// get a plain handle.
Database raw(const std::string& path) {
  auto db = Database::open(path);
  if (!db) throw std::runtime_error(db.error().message);
  return std::move(*db);
}

// A library as the older program left it: notes and a queue of pending changes.
void make_legacy(const std::string& path, int version) {
  // Builds the older schema by hand: notes, a queue with sequence numbers, and sync_state, but no
  // outbox.
  Database db = raw(path);
  ASSERT_TRUE(db.exec_batch(
      "CREATE TABLE notes (id TEXT PRIMARY KEY, json TEXT NOT NULL, activity_at TEXT NOT NULL, deleted_at TEXT);"
      "CREATE TABLE queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, note_id TEXT NOT NULL, "
      "client_id TEXT, interim INTEGER NOT NULL DEFAULT 0, purge INTEGER NOT NULL DEFAULT 0, input_json TEXT NOT "
      "NULL, created_at TEXT NOT NULL);"
      "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"));
  // The version picks the migration path under test: 0 is backed up first, 1 is not.
  ASSERT_TRUE(db.run("PRAGMA user_version=" + std::to_string(version)));
  auto add_note = [&](const std::string& id, const std::string& text) {
    ASSERT_TRUE(db.run("INSERT INTO notes VALUES (?1, ?2, '2024-01-01T00:00:00Z', NULL)", id, test::note_text(id, text)));
  };
  // tmp-12 starts with tmp-1, so a rename that replaced by prefix would corrupt it; abc's text
  // mentions tmp-1.
  add_note("tmp-1", "first");
  add_note("tmp-12", "see tmp-1 and tmp-12");
  add_note("abc", "links to [[tmp-1]]");
  auto queue = [&](const std::string& kind, const std::string& id, const char* client, const std::string& input) {
    ASSERT_TRUE(db.run("INSERT INTO queue (kind, note_id, client_id, purge, input_json, created_at) "
                       "VALUES (?1, ?2, ?3, 0, ?4, 'x')",
                       kind, id, client ? std::optional<std::string>(client) : std::nullopt, input));
  };
  // Three queued kinds: an update of a stored note, a delete of a note with no row, and a create
  // of a missing note.
  queue("update", "tmp-1", "c1", R"({"text":"first edited"})");
  queue("delete", "gone", nullptr, R"({"text":"was here"})");
  queue("create", "missing", "c2", R"({"text":"created offline"})");
}

TEST(Open, NewFileIsAtVersionTwoWithAnEmptyCacheAndOwnerOnlyAccess) {
  test::TempDir dir;
  std::string path = dir.file("personal.db");
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ((*store)->path(), path);
  EXPECT_EQ((*store)->library_dir(), dir.file("personal.files"));
  EXPECT_FALSE((*store)->get("anything"));
  EXPECT_EQ((*store)->sync_status().pending, 0u);
  // A new file has nothing to migrate, so no backup copy appears beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("personal.pre-local-first.db")));

  Database db = raw(path);
  EXPECT_EQ(count(db, "PRAGMA user_version"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('notes','outbox',"
                      "'sync_state','resources','queue','history','revisions','confirmed','sync_heads',"
                      "'bootstrap_seen','outbox_retry','blobs')"),
            12);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Open, LegacyVersionZeroIsBackedUpOnceAndMigrated) {
  test::TempDir dir;
  std::string path = dir.file("ws.db");
  make_legacy(path, 0);
  {
    Database db = raw(path);
    // With an owner recorded, migrated notes should gain a localOwner member holding that value
    // (checked below on abc).
    ASSERT_TRUE(db.run("INSERT INTO sync_state VALUES ('owner_user_id', 'aaaaaaaaaaaaaaaaaaaaaaaa')"));
  }
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error().message;

  // The backup name replaces ".db" with ".pre-local-first.db" beside the original.
  std::string backup = dir.file("ws.pre-local-first.db");
  ASSERT_TRUE(std::filesystem::exists(backup));
  {
    Database copy = raw(backup);
    EXPECT_EQ(count(copy, "SELECT count(*) FROM queue"), 3);  // as it was before
    EXPECT_EQ(count(copy, "SELECT count(*) FROM sqlite_master WHERE name='outbox'"), 0);
  }

  Database db = raw(path);
  EXPECT_EQ(count(db, "PRAGMA user_version"), 2);
  // After migration the queue is empty, no tmp- ids remain, and the legacy_drafts flag is set.
  EXPECT_EQ(count(db, "SELECT count(*) FROM queue"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM notes WHERE id LIKE 'tmp-%'"), 0);
  EXPECT_EQ(text_of(db, "SELECT value FROM sync_state WHERE key='legacy_drafts'"), "true");

  // Whole ids only: tmp-1 and tmp-12 get different ids, and mentions follow each.
  auto first = (*store)->get(text_of(db, "SELECT id FROM notes WHERE json LIKE '%\"text\":\"first\"%'"));
  ASSERT_TRUE(first);
  // Matches 24 lowercase hex digits, with a 4 as the 13th and one of 8, 9, a, b as the 17th.
  std::regex hex24("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{7}");
  EXPECT_TRUE(std::regex_match(first->id, hex24)) << first->id;
  auto abc = (*store)->get("abc");
  ASSERT_TRUE(abc);
  EXPECT_EQ(abc->text, "links to [[" + first->id + "]]");
  auto second_id = text_of(db, "SELECT id FROM notes WHERE json LIKE '%see %'");
  auto second = (*store)->get(second_id);
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, first->id);
  // Each whole id is replaced by its own new id, so tmp-12 does not become first's id followed by
  // "2".
  EXPECT_EQ(second->text, "see " + first->id + " and " + second->id);

  // Queued changes became outbox entries in order; only the delete is a tombstone.
  auto stmt = db.prepare("SELECT note_id, json FROM outbox ORDER BY seq");
  std::vector<api::models::Mutation> queued;
  while (*stmt->step()) queued.push_back(*api::models::Mutation::from_json(*stmt->column_text(1)));
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].note_id, first->id);
  EXPECT_EQ(queued[0].kind, "update");
  EXPECT_EQ(queued[0].note->client_id, "c1");
  EXPECT_EQ(queued[1].kind, "delete");
  // The delete carries no base and no local history, since no stored note existed for it.
  EXPECT_FALSE(queued[1].base);
  EXPECT_TRUE(queued[1].local_history.empty());
  auto gone = (*store)->get("gone");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->deleted_at);
  // The deleted note is a tombstone at version 0, as the server never saw it.
  EXPECT_EQ(gone->version, 0);
  auto created = (*store)->get("missing");
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->deleted_at);
  EXPECT_EQ(created->text, "created offline");
  EXPECT_EQ(created->client_id, "c2");
  EXPECT_EQ(abc->extra.at("localOwner"), "aaaaaaaaaaaaaaaaaaaaaaaa");
  // The queued edit of a stored note is kept in its history.
  EXPECT_EQ(text_of(db, "SELECT json_extract(json,'$.local.text') FROM history WHERE note_id='" + first->id +
                            "' AND json_extract(json,'$.reason')='legacy-queue'"),
            "first edited");

  // A second open leaves the backup alone, even when it differs from the library.
  store->reset();
  // Records the backup's modification time so a second open can be shown not to rewrite it.
  auto before = std::filesystem::last_write_time(backup);
  auto again = Store::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::filesystem::last_write_time(backup), before);
}

TEST(Open, VersionOneMigratesWithoutBackupAndWithoutOwnerNoDraftFlag) {
  test::TempDir dir;
  std::string path = dir.file("ws.db");
  make_legacy(path, 1);
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error().message;
  // Version 1 skips the backup, and with no owner_user_id the legacy_drafts flag is absent.
  EXPECT_FALSE(std::filesystem::exists(dir.file("ws.pre-local-first.db")));
  Database db = raw(path);
  EXPECT_EQ(count(db, "PRAGMA user_version"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM outbox"), 3);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sync_state WHERE key='legacy_drafts'"), 0);
}

TEST(Open, AMigratedChangeThatIsRejectedLeavesItsOwnHistoryBesideTheKeptEdit) {
  test::TempDir dir;
  std::string path = dir.file("ws.db");
  make_legacy(path, 1);
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error().message;
  Database db = raw(path);
  // Finds the migrated update's note id, then its operation id, to reject it and then discard it.
  std::string id = text_of(db, "SELECT note_id FROM outbox WHERE json_extract(json,'$.kind')='update'");
  std::string op = text_of(db, "SELECT operation_id FROM outbox WHERE note_id='" + id + "'");
  ASSERT_TRUE((*store)->reject_mutation(op, "refused"));
  ASSERT_TRUE((*store)->discard_rejected(id));
  // Both the legacy edit and the discarded change stay in the note's history.
  EXPECT_EQ(count(db, "SELECT count(*) FROM history WHERE note_id='" + id + "' AND json_extract(json,'$.reason') IN "
                      "('legacy-queue','discarded')"),
            2);
}

TEST(Open, AnExistingBackupIsNeverOverwritten) {
  test::TempDir dir;
  std::string path = dir.file("ws.db");
  make_legacy(path, 0);
  // A plain text file at the backup path must survive the migration byte for byte.
  std::ofstream(dir.file("ws.pre-local-first.db")) << "older backup";
  ASSERT_TRUE(Store::open(path));
  std::ifstream in(dir.file("ws.pre-local-first.db"));
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "older backup");
}

TEST(Open, AnUnknownQueuedKindFailsAndLeavesTheFileUntouched) {
  test::TempDir dir;
  std::string path = dir.file("ws.db");
  make_legacy(path, 1);
  {
    Database db = raw(path);
    // An unknown kind makes the whole migration fail; the checks below show version, queue, tmp-
    // ids and outbox all unchanged.
    ASSERT_TRUE(db.run("INSERT INTO queue (kind, note_id, input_json, created_at) VALUES ('archive','abc','{}','x')"));
  }
  auto store = Store::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreError::Kind::InvalidData);
  EXPECT_NE(store.error().message.find("archive"), std::string::npos);

  Database db = raw(path);
  EXPECT_EQ(count(db, "PRAGMA user_version"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM queue"), 4);
  EXPECT_EQ(count(db, "SELECT count(*) FROM notes WHERE id LIKE 'tmp-%'"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM outbox"), 0);
}

TEST(Open, UnreadableNoteRowFailsWithTheReadersMessage) {
  test::TempDir dir;
  std::string path = dir.file("ws.db");
  ASSERT_TRUE(Store::open(path));
  {
    Database db = raw(path);
    // The note JSON lacks createdAt, so reading it on the next open fails with that reader's
    // message.
    ASSERT_TRUE(db.run("INSERT INTO notes VALUES ('x', '{\"id\":\"x\"}', 'a', NULL)"));
  }
  auto store = Store::open(path);
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().message.find("missing field `createdAt`"), std::string::npos) << store.error().message;
}

class Redirect : public testing::Test {
 protected:
  // Writes an accounts file beside ws.db whose active row (id 1) names the library to open
  // instead.
  void redirect_to(const std::string& target) {
    Database accounts = raw(dir.file("ws.accounts"));
    ASSERT_TRUE(accounts.exec_batch("CREATE TABLE active (id INTEGER PRIMARY KEY, path TEXT)"));
    ASSERT_TRUE(accounts.run("INSERT INTO active VALUES (1, ?1)", target));
  }
  // Turns the opened library's files directory back into its .db path, e.g. dir/lib.files becomes
  // dir/lib.db, or returns "" if opening failed.
  std::string opened() {
    auto store = Store::open(dir.file("ws.db"));
    EXPECT_TRUE(store) << store.error().message;
    return store ? std::filesystem::path((*store)->library_dir()).replace_extension("db").string() : "";
  }
  test::TempDir dir;
  test::TempDir elsewhere;
};

// First the absolute target opens; once a lib.db exists beside ws.db, that sibling is chosen over
// the stored absolute path.
TEST_F(Redirect, AbsolutePathPrefersTheSiblingThenTheStoredFile) {
  ASSERT_TRUE(Store::open(elsewhere.file("lib.db")));
  redirect_to(elsewhere.file("lib.db"));
  EXPECT_EQ(opened(), elsewhere.file("lib.db"));
  ASSERT_TRUE(Store::open(dir.file("lib.db")));
  EXPECT_EQ(opened(), dir.file("lib.db"));
}

// A relative target resolves to an existing file of the same name beside ws.db, here dir/lib.db.
TEST_F(Redirect, RelativePathOpensAnExistingSibling) {
  ASSERT_TRUE(Store::open(dir.file("lib.db")));
  redirect_to("sub/lib.db");
  EXPECT_EQ(opened(), dir.file("lib.db"));
}

TEST_F(Redirect, MissingOrOddTargetsFallBackToTheGivenPath) {
  // The target file does not exist, so ws.db opens and no dir/lib.db is created.
  redirect_to("sub/lib.db");  // no such file: never created
  EXPECT_EQ(opened(), dir.file("ws.db"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("lib.db")));
  // Both the sibling and the stored absolute path are directories, so neither counts and ws.db
  // opens.
  std::filesystem::create_directory(dir.file("folder.db"));
  Database accounts = raw(dir.file("ws.accounts"));
  ASSERT_TRUE(accounts.run("UPDATE active SET path=?1", elsewhere.file("folder.db")));
  std::filesystem::create_directory(elsewhere.file("folder.db"));
  EXPECT_EQ(opened(), dir.file("ws.db"));
  // A target of ".." is rejected the same way.
  ASSERT_TRUE(accounts.run("UPDATE active SET path='..'"));
  EXPECT_EQ(opened(), dir.file("ws.db"));
}

// An accounts file with no active table, and later with an empty table, leaves ws.db as the one
// opened.
TEST_F(Redirect, AccountsWithoutTableOrRowIsIgnored) {
  { Database accounts = raw(dir.file("ws.accounts")); }
  EXPECT_EQ(opened(), dir.file("ws.db"));
  redirect_to("lib.db");
  Database accounts = raw(dir.file("ws.accounts"));
  ASSERT_TRUE(accounts.run("DELETE FROM active"));
  EXPECT_EQ(opened(), dir.file("ws.db"));
}

}  // namespace
}  // namespace quillet::store
