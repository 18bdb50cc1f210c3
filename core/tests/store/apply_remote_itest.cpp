// Applying pages of server changes.
#include "api/models/outbox.h"
#include "json/value.h"
#include "support/store_fixture.h"

namespace quillet::store {
namespace {

using json::Value;
using test::make_note;
using test::note_text;

// extra_change is spliced in as raw JSON members after the note. For example, "revision":5 gives
// {"noteId":"n1","note":{...},"revision":5}, and more_note is passed on to note_text for the note
// body.
Value change(const std::string& id, const std::string& body, const std::string& extra_change = "",
             const std::string& more_note = "") {
  std::string text = R"({"noteId":")" + id + R"(","note":)" + note_text(id, body, more_note);
  if (!extra_change.empty()) text += "," + extra_change;
  return Value::parse(text + "}");
}

// A purge change carries a null note and purged set to true.
Value purged(const std::string& id) { return Value::parse(R"({"noteId":")" + id + R"(","note":null,"purged":true})"); }

class ApplyRemote : public test::StoreTest {
 protected:
  // Wraps the changes, cursor and acknowledged operation id in one RemoteBatch. On failure it
  // reports the store's message and returns an empty AppliedChanges so the test can go on.
  AppliedChanges apply(std::vector<Value> changes, std::optional<std::string> cursor = std::nullopt,
                       std::optional<std::string> ack = std::nullopt) {
    RemoteBatch batch;
    batch.changes = std::move(changes);
    batch.cursor = std::move(cursor);
    batch.acknowledged = std::move(ack);
    auto applied = store->apply_remote(batch);
    EXPECT_TRUE(applied) << applied.error().message;
    return applied ? std::move(*applied) : AppliedChanges{};
  }
  std::vector<std::string> ids(const std::vector<SharedNote>& notes) {
    std::vector<std::string> out;
    for (const auto& note : notes) out.push_back(note->id);
    return out;
  }
};

TEST_F(ApplyRemote, NewNoteIsStoredConfirmedAndReported) {
  // The server revision 5 lands in sync_heads while the note's own local_revision starts at 1. The
  // cursor is stored, and a non-empty batch sets library_complete to "false".
  auto applied = apply({change("n1", "hello", R"("revision":5)")}, "c1");
  EXPECT_EQ(ids(applied.updated), std::vector<std::string>{"n1"});
  EXPECT_EQ(store->get("n1")->local_revision, 1);
  EXPECT_EQ(count("SELECT count(*) FROM confirmed WHERE id='n1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM revisions WHERE note_id='n1' AND revision=1"), 1);
  EXPECT_EQ(count("SELECT revision FROM sync_heads WHERE id='n1'"), 5);
  EXPECT_EQ(store->get_sync_state("cursor"), "c1");
  EXPECT_EQ(store->get_sync_state("library_complete"), "false");
}

TEST_F(ApplyRemote, TwiceInOneBatchCountsTwoRevisionsAndReportsOnce) {
  // Each change of the same note in one batch adds a local revision (2 here), yet updated lists
  // the note once, with its last text.
  auto applied = apply({change("n1", "one"), change("n1", "two")});
  ASSERT_EQ(applied.updated.size(), 1u);
  EXPECT_EQ(applied.updated[0]->text, "two");
  EXPECT_EQ(applied.updated[0]->local_revision, 2);

  // Purged and back in the next batch: the return starts again from revision 1,
  // not from the note held before the purge.
  applied = apply({change("n1", "three"), purged("n1"), change("n1", "four", R"("revision":7)")});
  ASSERT_EQ(applied.updated.size(), 1u);
  EXPECT_EQ(applied.updated[0]->text, "four");
  EXPECT_EQ(applied.updated[0]->local_revision, 1);
  EXPECT_TRUE(applied.removed.empty());
  EXPECT_EQ(count("SELECT count(*) FROM revisions WHERE note_id='n1'"), 1);
}

TEST_F(ApplyRemote, AnUnchangedNoteWritesOnlyConfirmedAndHead) {
  apply({change("n1", "same")});
  // Equal content adds no revision and reports nothing, but the head still moves to the change's
  // revision 3.
  auto applied = apply({change("n1", "same", R"("revision":3)")});
  EXPECT_TRUE(applied.updated.empty());
  EXPECT_EQ(count("SELECT count(*) FROM revisions WHERE note_id='n1'"), 1);
  EXPECT_EQ(count("SELECT revision FROM sync_heads WHERE id='n1'"), 3);
}

// The notes a batch reports are the cache's own; whatever later replaces a
// note in the cache (a server change, a local edit) leaves a reported note as
// it was.
TEST_F(ApplyRemote, AReportedNoteStaysAsItWasWhenTheCachedNoteIsReplaced) {
  // Keeps the shared note from the first batch, then replaces the cached one twice: by a server
  // change and by a local write.
  const SharedNote reported = apply({change("n1", "one", R"("revision":1)")}).updated.at(0);
  const auto second = apply({change("n1", "two", R"("revision":2)")});
  ASSERT_EQ(second.updated.size(), 1u);
  EXPECT_EQ(second.updated[0]->text, "two");
  auto local = *store->get("n1");
  local.text = "three";
  ASSERT_TRUE(store->write_local(local, "update", false, std::nullopt));

  EXPECT_EQ(reported->text, "one");
  EXPECT_EQ(reported->local_revision, 1);
  EXPECT_EQ(second.updated[0]->text, "two");
  EXPECT_EQ(second.updated[0]->local_revision, 2);
  EXPECT_EQ(store->get("n1")->text, "three");
}

TEST_F(ApplyRemote, AQueuedLocalChangeKeepsTheLocalNote) {
  // create queues a local change. The server's text then goes only to the confirmed row, and the
  // note is not reported.
  create("n1", "mine");
  auto applied = apply({change("n1", "theirs")});
  EXPECT_TRUE(applied.updated.empty());
  EXPECT_EQ(store->get("n1")->text, "mine");
  EXPECT_EQ(text("SELECT json_extract(json,'$.text') FROM confirmed WHERE id='n1'"), "theirs");
  // Purged with a queued change: only the confirmed row goes.
  applied = apply({purged("n1")});
  EXPECT_TRUE(applied.removed.empty());
  EXPECT_TRUE(store->get("n1"));
  EXPECT_EQ(count("SELECT count(*) FROM confirmed"), 0);
}

// A page of many notes, where what decides each note (its last server
// revision, a local change waiting) differs from note to note and changes
// within the page itself.
TEST_F(ApplyRemote, EachNoteOfALargePageIsJudgedByItsOwnHeadAndQueue) {
  // All 250 notes start at head revision 10.
  const int kNotes = 250;
  auto id = [](int i) { return "k" + std::to_string(i); };
  std::vector<Value> first;
  for (int i = 0; i < kNotes; ++i) first.push_back(change(id(i), "v1", R"("revision":10)"));
  apply(std::move(first));
  // k231 is odd, so it is one of the notes that get a newer revision below, but its queued edit
  // keeps its local text.
  auto queued = *store->get("k231");
  queued.text = "mine";
  ASSERT_TRUE(store->write_local(queued, "update", false, std::nullopt));

  // Even notes get an older revision than they hold, odd ones a newer one; the
  // last note comes again, older than what this page just gave it.
  std::vector<Value> page;
  for (int i = 0; i < kNotes; ++i) {
    page.push_back(i % 2 ? change(id(i), "fresh", R"("revision":20)") : change(id(i), "stale", R"("revision":5)"));
  }
  page.push_back(change(id(kNotes - 1), "older", R"("revision":15)"));
  auto applied = apply(std::move(page));

  // Only odd notes (125) take revision 20, and k231 is not reported because of its queued edit,
  // which leaves 124 = kNotes / 2 - 1. The repeated k249 at revision 15 is older than the 20 it
  // just got, so it is skipped and not counted twice.
  EXPECT_EQ(applied.updated.size(), static_cast<size_t>(kNotes / 2 - 1));
  for (int i = 0; i < kNotes; ++i) {
    SCOPED_TRACE(id(i));
    const bool fresh = i % 2 == 1;
    // Even notes keep v1 and head 10 because revision 5 is older. k231 keeps "mine" locally while
    // its head and confirmed row still move to the fresh change.
    EXPECT_EQ(store->get(id(i))->text, i == 231 ? "mine" : fresh ? "fresh" : "v1");
    EXPECT_EQ(count("SELECT revision FROM sync_heads WHERE id='" + id(i) + "'"), fresh ? 20 : 10);
  }
  EXPECT_EQ(text("SELECT json_extract(json,'$.text') FROM confirmed WHERE id='k231'"), "fresh");
}

TEST_F(ApplyRemote, PurgedNoteIsRemovedAndCanComeBackEditable) {
  apply({change("n1", "a")});
  for (int i = 0; i < 3; ++i) {
    auto note = store->get("n1");
    note->text += "x";
    ASSERT_TRUE(store->write_local(*note, "update", false, std::nullopt));
  }
  // Acknowledges the oldest queued operation. The remaining outbox rows are then deleted directly,
  // so no queued change holds the note back from the purge.
  apply({}, std::nullopt, text("SELECT operation_id FROM outbox ORDER BY seq LIMIT 1"));
  ASSERT_TRUE(raw->run("DELETE FROM outbox"));
  auto applied = apply({purged("n1")});
  EXPECT_EQ(applied.removed, std::vector<std::string>{"n1"});
  EXPECT_FALSE(store->get("n1"));
  // A purge without a queued change removes the note's row from the notes table.
  EXPECT_EQ(count("SELECT count(*) FROM notes"), 0);

  // The note comes back and takes local edits again.
  apply({change("n1", "back", R"("revision":9)")});
  auto note = store->get("n1");
  ASSERT_TRUE(note);
  // The returning note restarts at local_revision 1, so the next local write gives 2.
  EXPECT_EQ(note->local_revision, 1);
  note->text = "edited after return";
  auto written = store->write_local(*note, "update", false, std::nullopt);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->local_revision, 2);
}

TEST_F(ApplyRemote, StaleChangesAreSkippedButKeepTheirHistory) {
  apply({change("n1", "new", R"("revision":10)")});
  // Revision 4 is below the head of 10, so the note is skipped, but its history is still stored.
  // Only the entry with an id is kept, saved as given; the entry without an id and the bare 3 are
  // dropped.
  auto applied = apply({change("n1", "old", R"("revision":4,"history":[{"id":"h1","x":1},{"no":"id"},3])")});
  EXPECT_TRUE(applied.updated.empty());
  EXPECT_EQ(store->get("n1")->text, "new");
  EXPECT_EQ(count("SELECT count(*) FROM history"), 1);
  EXPECT_EQ(text("SELECT json FROM history WHERE id='h1'"), R"({"id":"h1","x":1})");
}

TEST_F(ApplyRemote, AStaleUnacknowledgedChangeNeverDeletesANoteWithoutAConfirmedCopy) {
  apply({change("n1", "kept", R"("revision":10)")});
  // The confirmed row is removed directly, so the stale change finds no confirmed copy to return
  // to.
  ASSERT_TRUE(raw->run("DELETE FROM confirmed"));
  auto applied = apply({change("n1", "old", R"("revision":4)")});
  EXPECT_TRUE(applied.removed.empty());
  ASSERT_TRUE(store->get("n1"));
  EXPECT_EQ(store->get("n1")->text, "kept");
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id='n1'"), 1);
  // The stale change leaves the head at 10.
  EXPECT_EQ(count("SELECT revision FROM sync_heads WHERE id='n1'"), 10);
}

TEST_F(ApplyRemote, AnAcceptedPushOlderThanTheHeadReturnsToTheConfirmedVersion) {
  apply({change("n1", "server", R"("revision":10)")});
  auto note = store->get("n1");
  note->text = "local";
  ASSERT_TRUE(store->write_local(*note, "update", false, std::nullopt));
  std::string op = text("SELECT operation_id FROM outbox");
  // The push acknowledged here came back at revision 7, below the head of 10. The outbox empties,
  // the note returns to the confirmed "server" text and is reported, and the head stays 10.
  auto applied = apply({change("n1", "local", R"("revision":7)")}, std::nullopt, op);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  ASSERT_EQ(applied.updated.size(), 1u);
  EXPECT_EQ(applied.updated[0]->text, "server");
  EXPECT_EQ(count("SELECT revision FROM sync_heads WHERE id='n1'"), 10);
}

TEST_F(ApplyRemote, IdChangeFollowsEveryTableAndReplacesWholeIdsOnly) {
  create("tmp-1", "first");
  create("tmp-12", "mentions tmp-1 and tmp-12");
  std::string op = text("SELECT operation_id FROM outbox WHERE note_id='tmp-1'");
  // Acknowledging tmp-1's create with previousId renames it to ab12. tmp-1 is reported removed,
  // and tmp-12 is reported updated because its text mentioned tmp-1.
  auto applied = apply({change("ab12", "first", R"("previousId":"tmp-1","revision":1)")}, std::nullopt, op);
  EXPECT_EQ(applied.removed, std::vector<std::string>{"tmp-1"});
  EXPECT_EQ(ids(applied.updated), (std::vector<std::string>{"ab12", "tmp-12"}));
  // Only the whole id changes: the "tmp-1" inside "tmp-12" is left alone.
  EXPECT_EQ(store->get("tmp-12")->text, "mentions ab12 and tmp-12");
  EXPECT_FALSE(store->get("tmp-1"));
  EXPECT_EQ(store->get("ab12")->text, "first");
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id='tmp-1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM revisions WHERE note_id='tmp-1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM revisions WHERE note_id='ab12'"), 1);
  // The queued operation of tmp-12 still holds its own id.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE json LIKE '%\"tmp-12\"%'"), 1);
}

TEST_F(ApplyRemote, IdChangeWithASecondEditQueuedMovesTheEditAndKeepsTheLocalText) {
  create("tmp-1", "first");
  std::string create_op = text("SELECT operation_id FROM outbox WHERE note_id='tmp-1'");
  auto note = *store->get("tmp-1");
  note.text = "second edit";
  ASSERT_TRUE(store->write_local(note, "update", false, std::nullopt));
  // Only the create is acknowledged, so the second edit stays queued and must follow the note to
  // its new id.
  auto applied = apply({change("ab12", "first", R"("previousId":"tmp-1","revision":1)")}, std::nullopt, create_op);
  EXPECT_EQ(applied.removed, std::vector<std::string>{"tmp-1"});
  ASSERT_TRUE(store->get("ab12"));
  EXPECT_EQ(store->get("ab12")->text, "second edit");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE note_id='ab12'"), 1);
  // The queued edit is the next mutation to send, already under ab12 and carrying the local text.
  auto next = store->next_mutation();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->note_id, "ab12");
  EXPECT_EQ((*next)->note->id, "ab12");
  EXPECT_EQ((*next)->note->text, "second edit");
}

TEST_F(ApplyRemote, IdChangeOntoANoteAlreadyHeldLeavesItEditable) {
  // The server's copy arrived first (three local revisions), then the rename of our own create onto it.
  for (const char* body : {"one", "two", "three"}) apply({change("ab12", body)});
  create("tmp-1", "first");
  std::string op = text("SELECT operation_id FROM outbox WHERE note_id='tmp-1'");
  apply({change("ab12", "first", R"("previousId":"tmp-1")")}, std::nullopt, op);
  auto note = store->get("ab12");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text, "first");
  note->text = "edited after the rename";
  // After a rename onto an existing note, a local write must still succeed.
  auto written = store->write_local(*note, "update", false, std::nullopt);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(store->get("ab12")->text, "edited after the rename");
}

TEST_F(ApplyRemote, IdChangeOfAnUnknownOrOddIdIsIgnored) {
  create("a", "the word to stays");
  // previousId "to" matches no note, so the word "to" in note a's text is not replaced.
  apply({change("b1", "x", R"("previousId":"to")")});
  EXPECT_EQ(store->get("a")->text, "the word to stays");
  // An id holding a quote matches no note and leaves a in place.
  apply({change("b2", "y", R"("previousId":"a\" OR 1")")});
  EXPECT_TRUE(store->get("a"));
}

TEST_F(ApplyRemote, ABadChangeFailsTheWholeBatch) {
  // The bad changes lack noteId, have a null note without purged, or have a note missing required
  // fields. Each comes after a valid change, and the whole batch must fail with InvalidData,
  // writing neither the valid note nor the cursor.
  for (const char* bad : {R"({"note":null,"purged":true})", R"({"noteId":"x","note":null})",
                          R"({"noteId":"x","note":{"id":"x"}})"}) {
    RemoteBatch batch;
    batch.changes = {change("ok", "fine"), Value::parse(bad)};
    batch.cursor = "c9";
    auto applied = store->apply_remote(batch);
    ASSERT_FALSE(applied) << bad;
    EXPECT_EQ(applied.error().kind, StoreError::Kind::InvalidData);
    EXPECT_FALSE(store->get("ok"));
    EXPECT_EQ(count("SELECT count(*) FROM notes"), 0);
    EXPECT_FALSE(store->get_sync_state("cursor"));
  }
  RemoteBatch batch;
  batch.changes = {Value::parse(R"({"noteId":"x","note":{"id":"x"}})")};
  // The error message names the missing createdAt field.
  EXPECT_NE(store->apply_remote(batch).error().message.find("missing field `createdAt`"), std::string::npos);
  // A noteId that differs from the note's own id is rejected.
  batch.changes = {Value::parse(R"({"noteId":"y","note":)" + note_text("x") + "}")};
  EXPECT_FALSE(store->apply_remote(batch));
}

TEST_F(ApplyRemote, OwnerIsStampedButNotIntoTheConfirmedRow) {
  store->set_sync_state("owner_user_id", "o1");
  // The owner is stamped as localOwner on both notes, with a matching userId or none at all. It
  // lands in the notes table's JSON but never in the confirmed rows.
  apply({change("n1", "mine", "", R"("userId":"o1")"), change("n2", "no author")});
  for (const char* id : {"n1", "n2"}) EXPECT_EQ(store->get(id)->extra.at("localOwner"), "o1") << id;
  EXPECT_EQ(text("SELECT json_extract(json,'$.localOwner') FROM notes WHERE id='n2'"), "o1");
  EXPECT_EQ(count("SELECT count(*) FROM confirmed WHERE json LIKE '%localOwner%'"), 0);
}

// A change the library does not take is left out and the rest of the page goes
// on, cursor included: failing the page would refuse it again on every pass.
TEST_F(ApplyRemote, UnfinishedAndForeignNotesAreLeftOutWithoutStoppingThePage) {
  // taken says whether note x should end up stored, confirmed and headed.
  struct Case {
    const char* name;
    const char* media_owner;  // "" for a personal library
    const char* more_note;
    bool taken;
  };
  const Case cases[] = {
      {"unfinished", "", R"("partial":true)", false},
      {"unfinished in a workspace", "w1", R"("partial":true)", false},
      {"finished", "", R"("partial":false)", true},
      {"another account's note in a personal library", "", R"("userId":"o2")", false},
      {"a colleague's note in a workspace", "w1", R"("userId":"o2")", true},
  };
  int library = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database file, so no case sees another's notes or sync state; raw is
    // reopened on the same file.
    const std::string file = dir.file("case" + std::to_string(++library) + ".db");
    auto opened = Store::open(file);
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    auto db = Database::open(file);
    ASSERT_TRUE(db);
    raw = std::make_unique<Database>(std::move(*db));
    store->set_sync_state("owner_user_id", "o1");
    if (*c.media_owner) store->set_sync_state("media_owner", c.media_owner);
    // x comes first in the batch, yet updated below lists ok before x.
    auto applied = apply({change("x", "theirs", R"("revision":3)", c.more_note), change("ok", "fine")}, "c2");
    // Partial notes are left out in both library kinds. Another user's note is left out of a
    // personal library but taken into a workspace.
    const std::vector<std::string> updated = c.taken ? std::vector<std::string>{"ok", "x"} : std::vector<std::string>{"ok"};
    EXPECT_EQ(ids(applied.updated), updated);
    EXPECT_EQ(store->get("x").has_value(), c.taken);
    EXPECT_EQ(count("SELECT count(*) FROM confirmed WHERE id='x'"), c.taken ? 1 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_heads WHERE id='x'"), c.taken ? 1 : 0);
    EXPECT_EQ(store->get_sync_state("cursor"), "c2");
    if (auto x = store->get("x"); c.taken && x) {
      EXPECT_EQ(x->extra.at("localOwner"), "o1");
    }
  }
}

TEST_F(ApplyRemote, EndOfARecoveryDownloadRemovesWhatTheServerNoLongerHas) {
  apply({change("old", "o", R"("revision":40)"), change("newer", "n", R"("revision":60)"),
         change("queued", "q", R"("revision":40)")});
  auto queued = store->get("queued");
  queued->text = "local";
  ASSERT_TRUE(store->write_local(*queued, "update", false, std::nullopt));
  // restart_bootstrap turns the next bootstrap download into a recovery of a library already held.
  ASSERT_TRUE(store->restart_bootstrap());

  RemoteBatch page;
  page.bootstrap = true;
  page.complete = true;
  // The page's revision is 50. "old" (head 40, nothing queued) is removed because the download did
  // not include it. "newer" (head 60) stays, and "queued" stays for its queued edit, losing its
  // confirmed row while its head becomes 50.
  page.revision = 50;
  page.changes = {change("kept", "k", R"("revision":50)")};
  auto applied = store->apply_remote(page);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->removed, std::vector<std::string>{"old"});
  EXPECT_TRUE(store->get("newer"));
  EXPECT_TRUE(store->get("queued"));
  EXPECT_EQ(count("SELECT count(*) FROM confirmed WHERE id='queued'"), 0);
  EXPECT_EQ(count("SELECT revision FROM sync_heads WHERE id='queued'"), 50);
  EXPECT_EQ(store->get_sync_state("bootstrap_complete"), "true");
  EXPECT_FALSE(store->get_sync_state("bootstrap_recovery"));
  EXPECT_EQ(count("SELECT count(*) FROM bootstrap_seen"), 0);

  // Without its revision, a recovery's final page fails.
  page.revision.reset();
  ASSERT_TRUE(store->restart_bootstrap());
  EXPECT_FALSE(store->apply_remote(page));  // a recovery end needs its revision
}

TEST_F(ApplyRemote, EndOfAFirstDownloadDeletesNothing) {
  // A first download that never went through restart_bootstrap leaves notes it did not see.
  create("local-only");
  RemoteBatch page;
  page.bootstrap = true;
  page.complete = true;
  page.changes = {change("n1", "x")};
  ASSERT_TRUE(store->apply_remote(page));
  EXPECT_TRUE(store->get("local-only"));
  EXPECT_EQ(store->get_sync_state("bootstrap_complete"), "true");
}

TEST_F(ApplyRemote, EmptyBatchWritesOnlyAckAndCursor) {
  create("a");
  store->set_sync_state("library_complete", "true");
  // An empty batch only drops the acknowledged outbox row and writes the cursor, and
  // library_complete stays "true".
  apply({}, "c2", text("SELECT operation_id FROM outbox"));
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(store->get_sync_state("cursor"), "c2");
  EXPECT_EQ(store->get_sync_state("library_complete"), "true");
  // A non-empty batch sets initial_library_complete to "true" and resets library_complete to
  // "false".
  apply({change("n", "x")});
  EXPECT_EQ(store->get_sync_state("initial_library_complete"), "true");
  EXPECT_EQ(store->get_sync_state("library_complete"), "false");
}

}  // namespace
}  // namespace quillet::store
