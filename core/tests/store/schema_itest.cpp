#include "store/schema.h"

#include <gtest/gtest.h>

#include "base/try.h"
#include "store/rows_insert.h"
#include "support/temp_dir.h"

#include <algorithm>

namespace quillet::store {
namespace {

// (table, column list as "name type notnull pk" entries) straight from SQLite.
std::vector<std::string> table_columns(Database& db, const std::string& table) {
  // pk is the column's 1-based position in the primary key, or 0 when it is not part of it, so a
  // two-column key shows 1 and 2.
  auto stmt = db.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(table));
  std::vector<std::string> columns;
  // step yields true while a row remains, so the loop reads every column of the table.
  while (*stmt->step()) {
    columns.push_back(*stmt->column_text(0) + " " + *stmt->column_text(1) + " " +
                      std::to_string(stmt->column_int(2)) + " " + std::to_string(stmt->column_int(3)));
  }
  return columns;
}

TEST(Schema, CreatesEveryTableColumnAndIndexAndKeepsRowsWhenRunAgain) {
  test::TempDir dir;
  auto db = Database::open(dir.file("lib.db"));
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(schema::create(*db));

  // Each entry is "name type notnull pk". A primary key column declared without NOT NULL, such as
  // seq or id, shows notnull 0.
  std::map<std::string, std::vector<std::string>> expected = {
      {"bootstrap_seen", {"id TEXT 0 1"}},
      {"sync_heads", {"id TEXT 0 1", "revision INTEGER 1 0"}},
      {"confirmed", {"id TEXT 0 1", "json TEXT 1 0"}},
      {"revisions", {"note_id TEXT 1 1", "revision INTEGER 1 2", "json TEXT 1 0"}},
      {"outbox_retry", {"operation_id TEXT 0 1", "attempts INTEGER 1 0", "available_at INTEGER 1 0"}},
      {"outbox",
       {"seq INTEGER 0 1", "operation_id TEXT 1 0", "note_id TEXT 1 0", "json TEXT 1 0", "error TEXT 0 0"}},
      {"history", {"id TEXT 0 1", "note_id TEXT 1 0", "json TEXT 1 0"}},
      {"blobs", {"key TEXT 0 1", "json TEXT 1 0"}},
      {"notes", {"id TEXT 0 1", "json TEXT 1 0", "activity_at TEXT 1 0", "deleted_at TEXT 0 0"}},
      {"queue",
       {"seq INTEGER 0 1", "kind TEXT 1 0", "note_id TEXT 1 0", "client_id TEXT 0 0", "interim INTEGER 1 0",
        "purge INTEGER 1 0", "input_json TEXT 1 0", "created_at TEXT 1 0"}},
      {"sync_state", {"key TEXT 0 1", "value TEXT 1 0"}},
      {"resources", {"key TEXT 0 1", "json TEXT 1 0", "updated_at TEXT 1 0"}},
  };
  auto tables = db->prepare(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> names;
  while (*tables->step()) names.push_back(*tables->column_text(0));
  // std::map iterates in name order, which matches the query's ORDER BY name, so the two name
  // lists compare directly.
  std::vector<std::string> expected_names;
  for (auto& [name, columns] : expected) {
    expected_names.push_back(name);
    EXPECT_EQ(table_columns(*db, name), columns) << name;
  }
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(*db->query_optional_text("SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name='notes' "
                                     "AND name='notes_activity_at'"),
            "CREATE INDEX notes_activity_at ON notes(activity_at)");
  EXPECT_EQ(*db->query_optional_text("PRAGMA journal_mode"), "wal");
  // synchronous 2 is FULL, the existing comment's value, read back as an integer.
  EXPECT_EQ(*db->query_int("PRAGMA synchronous"), 2);  // FULL

  // A row written before a second create call must survive it, so create must not drop or empty
  // existing tables.
  ASSERT_TRUE(db->run("INSERT INTO blobs VALUES ('k','{}')"));
  ASSERT_TRUE(schema::create(*db));
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM blobs"), 1);
}

// Two sets of one key leave one row holding the latest value. A blob value fails here with
// ColumnType, while the store's own getter reads it as absent.
TEST(Schema, SyncStateAndResourcesKeepOneRowWithTheLastValue) {
  test::TempDir dir;
  auto db = Database::open(dir.file("lib.db"));
  ASSERT_TRUE(db && schema::create(*db));

  EXPECT_EQ(*schema::get_sync_state(*db, "cursor"), std::nullopt);
  ASSERT_TRUE(schema::set_sync_state(*db, "cursor", "a"));
  ASSERT_TRUE(schema::set_sync_state(*db, "cursor", "b"));
  EXPECT_EQ(*schema::get_sync_state(*db, "cursor"), "b");
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM sync_state"), 1);

  ASSERT_TRUE(db->run("INSERT INTO sync_state VALUES ('blob', x'00')"));
  auto blob = schema::get_sync_state(*db, "blob");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().kind, StoreError::Kind::ColumnType);

  ASSERT_TRUE(schema::set_resource(*db, "catalog:topics", "[1]"));
  auto first_time = *db->query_optional_text("SELECT updated_at FROM resources");
  ASSERT_TRUE(schema::set_resource(*db, "catalog:topics", "[2]"));
  EXPECT_EQ(*schema::get_resource(*db, "catalog:topics"), "[2]");
  // updated_at is compared as a string, and the second write may fall in the same instant, so only
  // "not earlier" is required.
  EXPECT_GE(**db->query_optional_text("SELECT updated_at FROM resources"), *first_time);
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM resources"), 1);
}

// Binding fewer values than placeholders gives ParameterCount. A failing statement gives the
// Sqlite kind with SQLite's message, which names the table.
TEST(Sqlite, WrongParameterCountAndSqlErrorsKeepTheirCause) {
  test::TempDir dir;
  auto db = Database::open(dir.file("lib.db"));
  ASSERT_TRUE(db && schema::create(*db));
  auto wrong = db->run("SELECT ?1, ?2", std::string("only one"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, StoreError::Kind::ParameterCount);
  auto bad = db->run("SELECT * FROM no_such_table");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Sqlite);
  EXPECT_NE(bad.error().message.find("no_such_table"), std::string::npos);
}

// A Transaction leaving scope without commit rolls back its writes and ends the transaction.
TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  test::TempDir dir;
  auto db = Database::open(dir.file("lib.db"));
  ASSERT_TRUE(db && schema::create(*db));
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(schema::set_sync_state(*db, "k", "dropped"));
  }
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(*schema::get_sync_state(*db, "k"), std::nullopt);
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(schema::set_sync_state(*db, "k", "kept"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(*schema::get_sync_state(*db, "k"), "kept");
}

// Rows go in in their order, whatever their number, with the statement's own
// tail applied as it would be row by row: a key given again keeps its last value.
TEST(Sqlite, ManyRowsGoInInTheirOrderWithFewStatements) {
  test::TempDir dir;
  auto db = Database::open(dir.file("lib.db"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec_batch("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)"));
  // Takes the statement head, two parameters per row, and the conflict tail that is applied to
  // every row.
  const RowsInsert insert("INSERT INTO t VALUES", 2, "ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  struct Row {
    std::string key;
    int64_t value;
  };
  // Row counts include zero, one, and values on each side of 256 and 512.
  for (size_t rows : {0, 1, 2, 3, 255, 256, 257, 511, 1100}) {
    SCOPED_TRACE(rows);
    ASSERT_TRUE(db->run("DELETE FROM t"));
    std::vector<Row> list;
    // Keys repeat every 300 rows, so counts above 300 give some keys several values, in row order.
    for (size_t i = 0; i < rows; ++i) list.push_back({"k" + std::to_string(i % 300), static_cast<int64_t>(i)});
    // The binder receives the statement, the first parameter index of this row's slot, and the
    // row, and binds the row's two values from that index.
    auto done = insert.run(*db, list, [](Statement& stmt, int first, const Row& row) -> Result<void> {
      TRY_VOID(stmt.lend_text(first, row.key));
      return stmt.bind_int(first + 1, row.value);
    });
    ASSERT_TRUE(done) << done.error().message;
    const size_t keys = std::min<size_t>(rows, 300);
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM t"), static_cast<int64_t>(keys));
    // Each key holds the last of its values; keys are stored in their first order.
    for (size_t key = 0; key < keys; ++key) {
      // The last index i with i mod 300 equal to key. For example, with 1100 rows, key 5 gives 5 +
      // (1094 / 300) * 300 = 905.
      const int64_t last = static_cast<int64_t>(key + (rows - 1 - key) / 300 * 300);
      ASSERT_EQ(*db->query_int("SELECT v FROM t WHERE k=?1", "k" + std::to_string(key)), last) << key;
      // An upsert keeps the row's first rowid, so key n having rowid n+1 shows that first
      // insertion order is kept.
      ASSERT_EQ(*db->query_int("SELECT rowid FROM t WHERE k=?1", "k" + std::to_string(key)),
                static_cast<int64_t>(key + 1));
    }
  }
}

}  // namespace
}  // namespace quillet::store
