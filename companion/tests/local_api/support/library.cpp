/*
 * Gives each local-API test its own note store in a fresh temporary directory, which is deleted
 * afterwards, plus helpers that seed notes and send requests. put fills in default fields, lays
 * the caller's members over them and writes the result as a local create. call and reply send a
 * method, path and JSON body through local_api::respond to that same store. break_writes opens a
 * second connection to the database file. SetUp has to run before any helper, because every helper
 * uses store or dir.
 */
#include "library.h"

#include "api/models/note.h"
#include "store/sqlite.h"

#include <stdlib.h>

namespace quillet::test {

void LocalApiTest::SetUp() {
  // mkdtemp replaces the trailing X characters in place, so the string's own buffer is passed in,
  // and afterwards it holds the name of the directory that was created.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-local-api-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  auto opened = store::Store::open((dir / "lib.db").string());
  ASSERT_TRUE(opened) << opened.error().message;
  store = std::move(*opened);
}

void LocalApiTest::TearDown() {
  // The store is released before remove_all so its database file is closed first; removal errors
  // go into ignored so teardown never fails a test.
  store.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

api::models::Note LocalApiTest::put(const std::string& id, const std::string& members) {
  // An empty members string becomes an empty object; otherwise the members are wrapped in braces,
  // e.g. "title":"T" becomes {"title":"T"}.
  auto value = json::Value::parse(members.empty() ? "{}" : "{" + members + "}");
  json::Value note{{"id", id},
                   {"text", ""},
                   {"createdAt", "2024-01-01T00:00:00Z"},
                   {"updatedAt", "2024-01-01T00:00:00Z"},
                   {"activityAt", "2024-01-01T00:00:00Z"}};
  // Caller members overwrite the defaults key by key, so a test can replace any default, the id
  // included.
  for (auto& [key, member] : value.items()) note[key] = member;
  auto parsed = api::models::Note::from_value(note);
  EXPECT_TRUE(parsed) << parsed.error().display();
  // The note returned is the one write_local reports as stored, not the input built above.
  auto written = store->write_local(*parsed, "create", false, std::nullopt);
  EXPECT_TRUE(written) << written.error().message;
  return *written;
}

local_api::Handled LocalApiTest::call(const std::string& method, const std::string& path, const std::string& body,
                                      bool offline) {
  // The body string is parsed as JSON, so the default "null" sends a null body; an error outcome
  // fails the test and yields an empty Handled, which reads as not handled.
  auto outcome = local_api::respond(*store, method, path, json::Value::parse(body), offline);
  EXPECT_TRUE(outcome) << outcome.error().name;
  return outcome ? *outcome : local_api::Handled{};
}

local_api::LocalReply LocalApiTest::reply(const std::string& method, const std::string& path, const std::string& body,
                                          bool offline) {
  auto answer = call(method, path, body, offline);
  EXPECT_TRUE(answer) << method << " " << path << " was not handled";
  // An unhandled call fails the test and returns status 0 with an empty body, so later checks fail
  // instead of reading a missing reply.
  return answer ? answer->first : local_api::LocalReply{0, {}};
}

std::vector<std::string> LocalApiTest::note_ids(const json::Value& body) {
  std::vector<std::string> ids;
  // Keeps the order of the reply's notes array so tests can compare orderings.
  for (const auto& row : body.at("notes")) ids.push_back(row.at("id").get<std::string>());
  return ids;
}

void LocalApiTest::break_writes() {
  // The triggers made through this second connection are stored in the database file itself, so
  // the store's own connection hits them too.
  auto db = store::Database::open((dir / "lib.db").string());
  ASSERT_TRUE(db);
  // Each trigger raises FAIL before any insert, update or delete on notes, so every such statement
  // fails with the given message.
  auto done = db->exec_batch(
      "CREATE TRIGGER no_insert BEFORE INSERT ON notes BEGIN SELECT RAISE(FAIL, 'disk says no'); END;"
      "CREATE TRIGGER no_update BEFORE UPDATE ON notes BEGIN SELECT RAISE(FAIL, 'disk says no'); END;"
      "CREATE TRIGGER no_delete BEFORE DELETE ON notes BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  ASSERT_TRUE(done) << done.error().message;
}

}  // namespace quillet::test
