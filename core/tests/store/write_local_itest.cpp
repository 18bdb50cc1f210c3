// Local creates, updates, deletes and restores, with merges on a stale base.
#include "api/models/outbox.h"
#include "json/value.h"
#include "support/store_fixture.h"

namespace quillet::store {
namespace {

using api::models::Mutation;
using test::make_note;

// Adds two helpers to the store fixture: one reads the outbox back as mutations, and one writes an
// update, reporting a failed write as a test failure.
class WriteLocal : public test::StoreTest {
 protected:
  // Rows come back in seq order, so index 0 is the mutation that would be sent first and back() is
  // the newest.
  std::vector<Mutation> queued() {
    std::vector<Mutation> list;
    auto stmt = raw->prepare("SELECT json FROM outbox ORDER BY seq");
    while (*stmt->step()) list.push_back(*Mutation::from_json(*stmt->column_text(0)));
    return list;
  }
  // On a failed write the test is marked failed and a placeholder note "x" is returned, so the
  // calling test can go on running.
  api::models::Note update(api::models::Note note, std::optional<int64_t> base) {
    auto written = store->write_local(std::move(note), "update", false, base);
    EXPECT_TRUE(written) << written.error().message;
    return written ? *written : make_note("x");
  }
};

TEST_F(WriteLocal, NewNoteGetsRevisionOneAndACreateWithoutBase) {
  auto note = create("a", "hi", R"("clientId":"c1")");
  EXPECT_EQ(note.local_revision, 1);
  EXPECT_EQ(count("SELECT count(*) FROM revisions"), 1);
  auto list = queued();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "create");
  EXPECT_FALSE(list[0].base);
  EXPECT_EQ(list[0].note->text, "hi");

  // The same client id again: the stored note comes back, nothing is written.
  auto again = store->write_local(make_note("b", "other", R"("clientId":"c1")"), "create", false, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "a");
  // Still one outbox row: the duplicate create queued nothing.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
  EXPECT_FALSE(store->get("b"));
}

TEST_F(WriteLocal, UpdateKeepsThePreviousStateAndCountsUp) {
  create("a", "v1");
  ASSERT_TRUE(raw->run("DELETE FROM revisions"));  // the previous state's row is written when missing
  auto note = store->get("a");
  note->text = " v2 ";
  note->title = " T ";
  // Revision 1 is written again from the note's previous state, so both revision rows exist.
  auto written = update(*note, std::nullopt);
  EXPECT_EQ(written.local_revision, 2);
  EXPECT_EQ(text("SELECT json_extract(json,'$.text') FROM revisions WHERE revision=1"), "v1");
  EXPECT_EQ(text("SELECT json_extract(json,'$.text') FROM revisions WHERE revision=2"), " v2 ");
  note = store->get("a");
  note->text = "v3";
  update(*note, std::nullopt);
  auto list = queued();
  ASSERT_EQ(list.size(), 3u);  // waiting changes stay, the new one queues after them
  EXPECT_EQ((*list[2].base)["text"], "v2");  // the base is trimmed
  EXPECT_EQ((*list[2].base)["title"], "T");
}

TEST_F(WriteLocal, StaleBaseMergesTextAndRecordsTheConcurrency) {
  create("a", "ab");                          // revision 1
  auto at1 = *store->get("a");
  auto other = at1;
  other.text = "ab!";
  other.updated_at = base::DateTime::from_unix(2000);
  other.activity_at = base::DateTime::from_unix(2000);
  update(other, std::nullopt);                // revision 2 from elsewhere
  at1.text = "aXb";
  at1.updated_at = base::DateTime::from_unix(3000);
  at1.activity_at = base::DateTime::from_unix(3000);
  // Base 1 is older than the stored revision 2, so the write merges three ways: base "ab", current
  // "ab!", local "aXb". The inserted X and the appended ! touch different places, giving "aXb!".
  auto merged = update(at1, 1);               // edit made on revision 1
  EXPECT_EQ(merged.text, "aXb!");
  EXPECT_EQ(merged.local_revision, 3);
  EXPECT_EQ(merged.updated_at, base::DateTime::from_unix(2000));  // current's times win the conflict
  // The merge leaves one history entry with reason local-concurrency, and the newest queued
  // mutation carries the local, result and server texts.
  EXPECT_EQ(count("SELECT count(*) FROM history WHERE json_extract(json,'$.reason')='local-concurrency'"), 1);
  auto list = queued();
  ASSERT_EQ(list.back().local_history.size(), 1u);
  EXPECT_EQ(list.back().local_history[0]["local"]["text"], "aXb");
  EXPECT_EQ(list.back().local_history[0]["result"]["text"], "aXb!");
  EXPECT_EQ(list.back().local_history[0]["server"]["text"], "ab!");
}

TEST_F(WriteLocal, BaseEqualToStoredOrAbsentNeverMerges) {
  create("a", "ab");
  auto note = *store->get("a");
  note.text = "one";
  EXPECT_EQ(update(note, 1).text, "one");  // made on the stored revision: taken as is
  auto stale = note;
  stale.text = "whole";
  EXPECT_EQ(update(stale, std::nullopt).text, "whole");  // no base: replaces whatever happened since
  // Neither write recorded a concurrency entry.
  EXPECT_EQ(count("SELECT count(*) FROM history"), 0);
}

TEST_F(WriteLocal, MissingBaseRevisionKeepsStoredContentAndTheEditInHistory) {
  create("a", "stored");
  auto note = *store->get("a");
  note.text = "edit";
  // Revision 42 does not exist, so no merge can be made: the stored text is kept and the edit
  // survives only in the history entry's local member.
  auto written = update(note, 42);
  EXPECT_EQ(written.text, "stored");
  EXPECT_EQ(text("SELECT json_extract(json,'$.local.text') FROM history"), "edit");
}

TEST_F(WriteLocal, SpaceOnlyChangesOnTheStoredSideDoNotConflict) {
  create("a", "hello");
  auto at1 = *store->get("a");
  auto other = at1;
  other.text = "  hello\n";
  update(other, std::nullopt);
  at1.text = "hello world";
  // The stored side differs from base "hello" only in whitespace, so the local edit is taken whole
  // instead of being merged.
  EXPECT_EQ(update(at1, 1).text, "hello world");
}

TEST_F(WriteLocal, RejectedCreateFoldsIntoOneNewCreate) {
  create("a", "v1");
  // The outbox holds one row, the create, which is marked rejected with the message "bad".
  ASSERT_TRUE(store->reject_mutation(text("SELECT operation_id FROM outbox"), "bad"));
  auto note = *store->get("a");
  note.text = "v2";
  update(note, std::nullopt);
  auto list = queued();
  // The rejected create is replaced rather than followed by an update: one create carries v2, and
  // its local_history and the history table each record the rejection.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "create");
  EXPECT_EQ(list[0].note->text, "v2");
  ASSERT_EQ(list[0].local_history.size(), 1u);
  EXPECT_EQ(list[0].local_history[0]["reason"], "rejected");
  EXPECT_EQ(count("SELECT count(*) FROM history WHERE json_extract(json,'$.reason')='rejected'"), 1);
}

// A rejected create with an update queued behind it: the next edit replaces
// both with one create, so nothing waits in front of it.
TEST_F(WriteLocal, EditAfterARejectedCreateLeavesOneCreateFirstInLine) {
  create("a", "v1");
  auto note = *store->get("a");
  note.text = "v2";
  update(note, std::nullopt);
  // The oldest row is the create, so the v2 update is left queued behind a rejected create.
  ASSERT_TRUE(store->reject_mutation(text("SELECT operation_id FROM outbox ORDER BY seq LIMIT 1"), "bad"));
  note = *store->get("a");
  note.text = "v3";
  update(note, std::nullopt);
  auto list = queued();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "create");
  EXPECT_EQ(list[0].note->text, "v3");
  // The new create is also what next_mutation hands out, so it would be sent before anything else.
  auto next = store->next_mutation();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->operation_id, list[0].operation_id);
}

TEST_F(WriteLocal, OwnerIsStampedAndAForeignOwnerRefused) {
  store->set_sync_state("owner_user_id", "A");
  // With owner A set, a new note is stamped with localOwner A.
  EXPECT_EQ(create("a").extra.at("localOwner"), "A");
  // A note that already names owner B is refused as InvalidData, and nothing is stored.
  auto foreign = store->write_local(make_note("b", "", R"("localOwner":"B")"), "create", false, std::nullopt);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, StoreError::Kind::InvalidData);
  EXPECT_FALSE(store->get("b"));
  EXPECT_EQ(count("SELECT count(*) FROM notes"), 1);
}

TEST_F(WriteLocal, PurgingDeleteQueuesPurgeAndKeepsTheTombstone) {
  create("a");
  auto note = *store->get("a");
  note.deleted_at = base::DateTime::from_unix(5000);
  ASSERT_TRUE(store->write_local(note, "delete", true, std::nullopt));
  EXPECT_TRUE(queued().back().purge);
  EXPECT_TRUE(store->get("a")->deleted_at);
  // 5000 seconds after the epoch is stored as the UTC text 01:23:20.
  EXPECT_EQ(text("SELECT deleted_at FROM notes"), "1970-01-01T01:23:20Z");
  note.deleted_at.reset();
  // The purged note is restored with an ordinary write, and deleted_at is cleared in the table as
  // well.
  auto restored = store->write_local(note, "restore", false, std::nullopt);
  ASSERT_TRUE(restored);
  EXPECT_FALSE(store->get("a")->deleted_at);
  EXPECT_EQ(count("SELECT deleted_at IS NULL FROM notes"), 1);
}

TEST_F(WriteLocal, CalculatorResultsSurviveAnEditWithTheSameText) {
  std::string calc = R"("type":"calculator","data":{"calculation":{"version":2,"text":"1+1","results":["2"]}})";
  create("c", "1+1", calc);
  auto note = *store->get("c");
  note.data.reset();
  // The text differs from the stored "1+1" only in surrounding spaces, so the stored calculator
  // data, results included, comes back although the incoming note has none.
  note.text = " 1+1 ";
  EXPECT_EQ((*update(note, std::nullopt).data)["calculation"]["results"][0], "2");
  note = *store->get("c");
  note.data.reset();
  // With changed text the old results no longer apply, and no data is carried over.
  note.text = "2+2";
  EXPECT_FALSE(update(note, std::nullopt).data);
}

}  // namespace
}  // namespace quillet::store
