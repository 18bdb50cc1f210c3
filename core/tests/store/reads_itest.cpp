// Reads of the note cache, sync state and cached resources.
#include "json/value.h"
#include "support/store_fixture.h"

namespace quillet::store {
namespace {

using test::make_note;

class Reads : public test::StoreTest {};

// get resolves an id even when the note is deleted, but resolves a link slug only through a live
// note. tag_counts counts only live notes and takes last_at from their activity time.
TEST_F(Reads, GetFindsIdsDeletedOrNotAndLiveLinkSlugsOnly) {
  auto at = [](const char* text) { return *base::DateTime::parse(text); };
  // Writes a note as a create with its own activity time, replacing the fixed time that make_note
  // gives every note.
  auto put = [&](const char* id, const std::string& more, const char* activity) {
    auto note = make_note(id, "", more);
    note.activity_at = at(activity);
    ASSERT_TRUE(store->write_local(note, "create", false, std::nullopt));
  };
  put("live", R"("linkSlug":"plan","tags":["alpha"])", "2024-02-01T00:00:00Z");
  put("gone", R"("linkSlug":"plan","tags":["alpha"],"deletedAt":"2024-03-01T00:00:00Z")", "2024-09-01T00:00:00Z");
  put("old", R"("linkSlug":"only-deleted","deletedAt":"2024-03-01T00:00:00Z","tags":["beta"])", "2024-01-01T00:00:00Z");
  put("b", R"("tags":["beta"])", "2024-01-05T00:00:00Z");
  EXPECT_TRUE(store->get("gone")->deleted_at);
  EXPECT_EQ(store->get("plan")->id, "live");
  EXPECT_FALSE(store->get("only-deleted"));

  auto counts = store->tag_counts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].name, "alpha");
  EXPECT_EQ(counts[0].count, 1);
  EXPECT_EQ(*counts[0].last_at, *base::DateTime::parse("2024-02-01T00:00:00Z"));  // not the deleted note's
  EXPECT_EQ(counts[1].name, "beta");
  EXPECT_EQ(counts[1].count, 1);
}

// plugin_pins gives the distinct (id, revision) pairs of the notes. p2 is deleted and repeats p1's
// pair, an empty id still counts, and p5, which has no revision, is absent.
TEST_F(Reads, PluginPinsAreDistinctAndOrdered) {
  create("p1", "", R"("userPluginId":"z","userPluginRevision":2)");
  create("p2", "", R"("userPluginId":"z","userPluginRevision":2,"deletedAt":"2024-03-01T00:00:00Z")");
  create("p3", "", R"("userPluginId":"z","userPluginRevision":10)");
  create("p4", "", R"("userPluginId":"","userPluginRevision":1)");
  create("p5", "", R"("userPluginId":"a")");
  std::set<std::pair<std::string, int32_t>> expected{{"", 1}, {"z", 2}, {"z", 10}};
  EXPECT_EQ(store->plugin_pins(), expected);
}

// A second set overwrites the first, and a non-text value reads as absent. Resources are stored as
// JSON with their keys sorted. An unparsable row or a missing key reads as absent.
TEST_F(Reads, SyncStateAndResourcesReadBadDataAsAbsent) {
  EXPECT_FALSE(store->get_sync_state("cursor"));
  store->set_sync_state("cursor", "1");
  store->set_sync_state("cursor", "2");
  EXPECT_EQ(store->get_sync_state("cursor"), "2");
  ASSERT_TRUE(raw->run("INSERT INTO sync_state VALUES ('blob', x'01')"));
  EXPECT_FALSE(store->get_sync_state("blob"));

  ASSERT_TRUE(store->put_resource("plugins:user", std::vector<api::models::UserPlugin>{}));
  EXPECT_EQ(text("SELECT json FROM resources WHERE key='plugins:user'"), "[]");
  ASSERT_TRUE(store->put_resource("catalog:topics", json::Value::parse(R"({"b":1.0,"a":[1]})")));
  EXPECT_EQ(text("SELECT json FROM resources WHERE key='catalog:topics'"), R"({"a":[1],"b":1.0})");
  EXPECT_TRUE(json::same(*store->resource("catalog:topics"), json::Value::parse(R"({"a":[1],"b":1.0})")));
  ASSERT_TRUE(raw->run("INSERT INTO resources VALUES ('bad', 'not json', 'x')"));
  EXPECT_FALSE(store->resource("bad"));
  EXPECT_FALSE(store->resource("missing"));
}

// At open, the owner from sync_state is added to each cached note's extra as localOwner, while the
// stored json is left unchanged.
TEST_F(Reads, OwnerIsStampedOnEveryCachedNoteAtOpen) {
  create("a");
  store->set_sync_state("owner_user_id", "bbbbbbbbbbbbbbbbbbbbbbbb");
  store.reset();
  store = *Store::open(dir.file("lib.db"));
  EXPECT_EQ(store->get("a")->extra.at("localOwner"), "bbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE json LIKE '%localOwner%'"), 0);  // memory only
}

}  // namespace
}  // namespace quillet::store
