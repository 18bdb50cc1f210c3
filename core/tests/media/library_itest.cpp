// Blob records, library media files and the media alias step of local writes.
#include "fixture/media_fixture.h"
#include "media/library_files.h"

#include "../store/support/fixtures.h"

namespace quillet::test {
namespace {

// 24 lowercase characters, so keys under this owner pass the grammar but belong to another owner
// than the user.
const std::string kWorkspace = "abcdefabcdefabcdefabcdef";

class LibraryMediaTest : public MediaTest {};

// blob() gives nullopt for a key that has no record. put_blob refuses a key whose owner is not the
// current media owner.
TEST_F(LibraryMediaTest, BlobRecordsBelongToTheMediaOwner) {
  const std::string mine = user + "/local-1.png";
  EXPECT_EQ(store->blob(mine).value(), std::nullopt);
  ASSERT_TRUE(store->put_blob(mine, json::Value{{"size", 3}}));
  EXPECT_EQ(store->blob(mine).value(), json::Value({{"size", 3}}));
  EXPECT_FALSE(store->put_blob(kWorkspace + "/local-2.png", json::Value::object()));

  // A workspace library keeps its media under the workspace's id; an empty
  // media_owner means the user's own id.
  ASSERT_TRUE(store->set_sync_state_checked("media_owner", ""));
  // A permitted key maps to library_dir joined with the key.
  EXPECT_EQ(media::permanent_path(*store, mine), std::filesystem::path(store->library_dir()) / mine);
  ASSERT_TRUE(store->set_sync_state_checked("media_owner", kWorkspace));
  EXPECT_TRUE(store->put_blob(kWorkspace + "/local-2.png", json::Value::object()));
  EXPECT_FALSE(store->put_blob(mine, json::Value::object()));
  EXPECT_EQ(media::permanent_path(*store, kWorkspace + "/local-2.png"),
            std::filesystem::path(store->library_dir()) / (kWorkspace + "/local-2.png"));
  // After the owner switches to the workspace, the user's own keys no longer map to a file, and
  // neither does the name "..".
  EXPECT_EQ(media::permanent_path(*store, mine), std::nullopt);
  EXPECT_EQ(media::permanent_path(*store, kWorkspace + "/.."), std::nullopt);
}

// A store opened on a fresh file has no owner, so it gives no path and refuses writes.
TEST_F(LibraryMediaTest, NoOwnerNoLibraryFilesAndNoBlobWrites) {
  auto other = store::Store::open(dir.file("empty.db"));
  ASSERT_TRUE(other);
  EXPECT_EQ(media::permanent_path(**other, user + "/a.png"), std::nullopt);
  EXPECT_FALSE((*other)->put_blob(user + "/a.png", json::Value::object()));
}

// raw opens the same database file to add history rows directly. Note rows come before history
// rows in the result.
TEST_F(LibraryMediaTest, MediaValuesListNotesThenHistory) {
  queue_note("n1", "one");
  auto raw = store::Database::open(dir.file("lib.db"));
  ASSERT_TRUE(raw->run("INSERT INTO history VALUES ('h1','n1','{\"id\":\"h1\"}')"));
  auto values = store->media_values();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0]["id"], "n1");
  EXPECT_EQ((*values)[1]["id"], "h1");
  // One history row that is not valid JSON makes the whole call fail, not just skip that row.
  ASSERT_TRUE(raw->run("INSERT INTO history VALUES ('h2','n1','not json')"));
  EXPECT_FALSE(store->media_values());
}

// Only rows with a userPluginId member count, at any depth: n1 through data.block, and h1. h2 only
// mentions the word in text, and n2 has none, so two rows remain.
TEST_F(LibraryMediaTest, PluginValuesAreTheNotesAndHistoryThatNameAPlugin) {
  queue_note("n1", "one");
  auto raw = store::Database::open(dir.file("lib.db"));
  ASSERT_TRUE(raw->run(R"(UPDATE notes SET json = json_set(json, '$.data', json('{"block":{"userPluginId":"p","userPluginRevision":3}}')) WHERE id = 'n1')"));
  ASSERT_TRUE(raw->run(R"(INSERT INTO history VALUES ('h1','n1','{"id":"h1","userPluginId":"q","userPluginRevision":1}'))"));
  ASSERT_TRUE(raw->run(R"(INSERT INTO history VALUES ('h2','n1','{"id":"h2","text":"userPluginId without quotes"}'))"));
  queue_note("n2", "no plugin");
  auto values = store->plugin_values();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0]["data"]["block"]["userPluginId"], "p");
  EXPECT_EQ((*values)[1]["id"], "h1");
  // A row that names a plugin and does not read is an error, as for every read.
  ASSERT_TRUE(raw->run(R"(INSERT INTO history VALUES ('h3','n1','{"userPluginId": oops'))"));
  EXPECT_FALSE(store->plugin_values());
}

// Only a blob whose remote key belongs to the user is renamed. pending has no remote and foreign's
// remote is under the workspace, so both stay local.
TEST_F(LibraryMediaTest, LocalWritesNameUploadedMediaByTheServerKey) {
  const std::string uploaded = add_local("local-1.png", "a",
                                         json::Value{{"remote", {{"key", user + "/s1.png"}, {"width", 4}}}});
  const std::string pending = add_local("local-2.png", "b");
  const std::string foreign = add_local("local-3.png", "c", json::Value{{"remote", {{"key", kWorkspace + "/s3.png"}}}});
  auto written = store->write_local(
      make_note("n1", uploaded + " " + pending + " " + foreign,
                R"("images":[{"key":")" + uploaded + R"("}])"),
      "create", false, std::nullopt);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->text, user + "/s1.png " + pending + " " + foreign);
  auto images = written->to_value().value()["images"];
  EXPECT_EQ(images[0]["key"], user + "/s1.png");
  // Fields of the remote record, such as width, are copied into each image entry renamed to the
  // server key.
  EXPECT_EQ(images[0]["width"], 4);
}

// The second write makes revision 2 and holds the local key. Once the upload is recorded, a stale
// edit based on revision 1 must see that key renamed on both sides, or the key line would conflict
// in the merge.
TEST_F(LibraryMediaTest, MergeSidesAgreeOnUploadedMedia) {
  const std::string key = add_local("local-1.png", "a");
  auto first = store->write_local(make_note("n1", "line one\\n" + key), "create", false, std::nullopt);
  ASSERT_TRUE(first);
  auto second = store->write_local(make_note("n1", "line one\\n" + key + "\\nline two"), "update", false, 1);
  ASSERT_TRUE(second);
  // The file is uploaded; an edit still based on revision 1 merges.
  ASSERT_TRUE(store->put_blob(key, json::Value{{"remote", {{"key", user + "/s1.png"}}}}));
  auto stale = store->write_local(make_note("n1", "line zero\\nline one\\n" + key), "update", false, 1);
  ASSERT_TRUE(stale) << stale.error().message;
  // The note text is JSON, so the "\\n" in the input reads back as a real newline.
  EXPECT_EQ(stale->text, "line zero\nline one\n" + user + "/s1.png\nline two");
}

}  // namespace
}  // namespace quillet::test
