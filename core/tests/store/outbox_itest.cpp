// The outbox: order per note, retry schedule, rejection, retry, discard, status.
#include "api/models/outbox.h"
#include "json/value.h"
#include "store/retry.h"
#include "support/store_fixture.h"

namespace quillet::store {
namespace {

using test::make_note;

// Adds two helpers: one reads queued rows through the raw connection, the other asks the store
// which note it would send next.
class Outbox : public test::StoreTest {
 protected:
  std::string op_of(const std::string& note_id, int nth = 0) {
    return text("SELECT operation_id FROM outbox WHERE note_id='" + note_id + "' ORDER BY seq LIMIT 1 OFFSET " +
                std::to_string(nth));
  }
  // Records a test failure when next_mutation errors, then maps both an error and an empty queue
  // to nullopt, so callers compare only the note id of the row that would go out next.
  std::optional<std::string> next_note() {
    auto next = store->next_mutation();
    EXPECT_TRUE(next) << next.error().message;
    return next && *next ? std::optional<std::string>((*next)->note_id) : std::nullopt;
  }
};

// The first argument is the attempt count and the second a jitter byte. The base is 10 doubled per
// attempt, capped at 300 from the sixth attempt on, and the jitter adds its value mod 5.
TEST(RetryDelay, DoublesFromTenSecondsUpToFiveMinutesPlusUpToFour) {
  // 10, 20, 40, 80, 160, and the next doubling, 320, is over the cap, so it stays at 300.
  const int64_t bases[] = {10, 20, 40, 80, 160, 300, 300, 300};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(retry_delay_seconds(n, 0), bases[n - 1]) << n;
    EXPECT_EQ(retry_delay_seconds(n, 4), bases[n - 1] + 4) << n;
    EXPECT_EQ(retry_delay_seconds(n, 255), bases[n - 1] + 0) << n;  // 255 mod 5
    EXPECT_EQ(retry_delay_seconds(n, 254), bases[n - 1] + 4) << n;
  }
}

// An empty store must still write every status key, with error null and failures empty. The
// sync_state keys sync_error and library_complete feed error and complete, and an empty sync_error
// reads as no error.
TEST_F(Outbox, EmptyStatusWritesEveryKey) {
  auto status = store->sync_status();
  EXPECT_EQ(*status.to_json(),
            R"({"pending":0,"blocked":0,"downloaded":0,"complete":false,"downloadingMedia":false,"error":null,)"
            R"("failures":[]})");
  store->set_sync_state("sync_error", "retrying");
  store->set_sync_state("library_complete", "true");
  status = store->sync_status();
  EXPECT_EQ(status.error, "retrying");
  EXPECT_TRUE(status.complete);
  store->set_sync_state("sync_error", "");
  EXPECT_FALSE(store->sync_status().error);
}

// Note a has two queued changes and b has one. Rejecting a's first change must still let b go out,
// while a's second change stays held.
TEST_F(Outbox, ABlockedNoteHoldsBackOnlyItsOwnLaterChanges) {
  create("a");
  create("b");
  ASSERT_TRUE(store->write_local(make_note("a", "again"), "update", false, std::nullopt));
  EXPECT_EQ(next_note(), "a");
  ASSERT_TRUE(store->reject_mutation(op_of("a"), "invalid"));
  EXPECT_EQ(next_note(), "b");  // a's second change waits behind its rejected first
  ASSERT_TRUE(store->reject_mutation(op_of("b"), "nope"));
  EXPECT_EQ(next_note(), std::nullopt);
  ASSERT_TRUE(store->reject_mutation("no-such-operation", "x"));  // no row, no error

  // pending counts every queued row, rejected or not: three here, including a's held second
  // change. blocked counts only the two rejected rows.
  auto status = store->sync_status();
  EXPECT_EQ(status.pending, 3u);
  EXPECT_EQ(status.blocked, 2u);
  EXPECT_EQ(status.downloaded, 2u);
  ASSERT_EQ(status.failures.size(), 2u);
  EXPECT_EQ(status.failures[0].note_id, "a");
  EXPECT_EQ(status.failures[0].message, "invalid");

  // retry_rejected returns how many of the note's rows it cleared. The first call clears a's
  // rejection, the second finds none, and a's oldest change then goes out first again.
  EXPECT_EQ(*store->retry_rejected("a"), 1u);
  EXPECT_EQ(*store->retry_rejected("a"), 0u);
  EXPECT_EQ(next_note(), "a");
}

// Each defer raises the row's attempts in outbox_retry and moves available_at ahead of now by the
// retry delay, holding a back while b goes out.
TEST_F(Outbox, PostponedRowsWaitWithGrowingDelays) {
  create("a");
  create("b");
  std::string op = op_of("a");
  ASSERT_TRUE(store->defer_mutation(op));
  // Seconds between the scheduled time and SQLite's now, read through the raw connection.
  auto ahead = [&] {
    return count("SELECT available_at - CAST(strftime('%s','now') AS INTEGER) FROM outbox_retry WHERE operation_id='" +
                 op + "'");
  };
  EXPECT_EQ(count("SELECT attempts FROM outbox_retry WHERE operation_id='" + op + "'"), 1);
  EXPECT_GE(ahead(), 9);  // a second may pass between the write and this read
  // The 10 s base plus at most 4 s of jitter gives the upper bound of 14.
  EXPECT_LE(ahead(), 14);
  EXPECT_EQ(next_note(), "b");
  // Six more defers make seven attempts, where the base is capped at 300 s, so the gap falls
  // between 299 and 304.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(store->defer_mutation(op));
  EXPECT_EQ(count("SELECT attempts FROM outbox_retry WHERE operation_id='" + op + "'"), 7);
  EXPECT_GE(ahead(), 299);
  EXPECT_LE(ahead(), 304);

  // Its time has come: sent again before b, in order.
  ASSERT_TRUE(raw->run("UPDATE outbox_retry SET available_at = 0"));
  EXPECT_EQ(next_note(), "a");
  // A retry clears every schedule of the note, so the next delay starts at 10 s again.
  ASSERT_TRUE(store->reject_mutation(op, "x"));
  EXPECT_EQ(*store->retry_rejected("a"), 1u);
  // No rows left shows that the retry removed a's schedule along with its rejection.
  EXPECT_EQ(count("SELECT count(*) FROM outbox_retry"), 0);
}

// A set title is trimmed. An empty title falls back to the first 80 characters of the text. A note
// missing from the cache gets an empty title.
TEST_F(Outbox, FailureTitlesComeFromTheTitleOrTheTextStart) {
  create("t", "body", R"("title":"  Plan  ")");
  create("x", std::string(100, 'x'), R"("title":"")");
  create("z");
  for (const char* id : {"t", "x", "z"}) ASSERT_TRUE(store->reject_mutation(op_of(id), "r"));
  // Removing z's cached row leaves its rejected outbox row with no note to take a title from.
  ASSERT_TRUE(raw->run("DELETE FROM notes WHERE id='z'"));
  auto failures = store->sync_status().failures;
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].title, "Plan");
  EXPECT_EQ(failures[1].title, std::string(80, 'x'));
  EXPECT_EQ(failures[2].title, "");
}

// A queued row whose json lacks operationId makes next_mutation fail with InvalidData and the
// parse message, and the row is left in the outbox.
TEST_F(Outbox, UnreadableQueuedEntryFailsWithItsOwnMessageAndStays) {
  ASSERT_TRUE(raw->run("INSERT INTO outbox(operation_id,note_id,json) VALUES ('o','n','{\"noteId\":\"n\"}')"));
  auto next = store->next_mutation();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind, StoreError::Kind::InvalidData);
  EXPECT_NE(next.error().message.find("missing field `operationId`"), std::string::npos) << next.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
}

// With no rejected row for the note, discard reports NothingRejected and leaves both the queued
// change and the note.
TEST_F(Outbox, DiscardWithoutRejectedChangesDoesNothing) {
  create("a");
  auto outcome = store->discard_rejected("a");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, DiscardOutcome::Kind::NothingRejected);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
  EXPECT_TRUE(store->get("a"));
}

// The note was only ever created locally. Discarding it removes the note and every queued row, and
// writes history entries with reason discarded.
TEST_F(Outbox, DiscardOfANeverAcceptedCreateRemovesTheNoteAndKeepsHistory) {
  create("a", "one");
  ASSERT_TRUE(store->write_local(make_note("a", "two"), "update", false, std::nullopt));
  ASSERT_TRUE(store->reject_mutation(op_of("a"), "bad"));
  auto outcome = store->discard_rejected("a");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, DiscardOutcome::Kind::Removed);
  EXPECT_FALSE(store->get("a"));
  EXPECT_EQ(count("SELECT count(*) FROM notes"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  // Two entries with reason discarded are expected, and the highest text among the history rows is
  // "two", so the last local text is kept.
  EXPECT_EQ(count("SELECT count(*) FROM history WHERE note_id='a' AND json_extract(json,'$.reason')='discarded'"), 2);
  EXPECT_EQ(text("SELECT json_extract(json,'$.local.text') FROM history ORDER BY json_extract(json,'$.local.text') "
                 "DESC LIMIT 1"),
            "two");
}

// The note was received from the server, edited locally, and the edit was rejected. Discard puts
// the server text back as a new local revision one past the edit, stamps the owner from
// sync_state, and records that revision in revisions.
TEST_F(Outbox, DiscardRestoresTheConfirmedVersion) {
  store->set_sync_state("owner_user_id", "aaaaaaaaaaaaaaaaaaaaaaaa");
  RemoteBatch batch;
  // apply_remote takes change objects, each carrying a noteId and the full note.
  batch.changes = {json::Value::parse(R"({"noteId":"a","note":)" + test::note_text("a", "server") + "}")};
  ASSERT_TRUE(store->apply_remote(batch));
  auto edited = store->write_local(make_note("a", "mine"), "update", false, std::nullopt);
  ASSERT_TRUE(edited);
  ASSERT_TRUE(store->reject_mutation(op_of("a"), "bad"));
  auto outcome = store->discard_rejected("a");
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(outcome->kind, DiscardOutcome::Kind::Restored);
  EXPECT_EQ(outcome->note->text, "server");
  EXPECT_EQ(outcome->note->local_revision, edited->local_revision + 1);
  EXPECT_EQ(outcome->note->extra.at("localOwner"), "aaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(store->get("a")->text, "server");
  EXPECT_EQ(count("SELECT count(*) FROM revisions WHERE note_id='a' AND revision=" +
                  std::to_string(outcome->note->local_revision)),
            1);
}

TEST_F(Outbox, DiscardOfAnUpdateWithoutAnyServerCopyKeepsTheNote) {
  // The server has this note (the change is an update) but no version of it is
  // stored here: the note stays rather than being reported as gone.
  ASSERT_TRUE(raw->run("INSERT INTO notes VALUES ('a', ?1, '2024-01-01T00:00:00Z', NULL)", test::note_text("a", "x")));
  // A held head of 9, which the remote revision 3 below is lower than.
  ASSERT_TRUE(raw->run("INSERT INTO sync_heads VALUES ('a', 9)"));
  ASSERT_TRUE(raw->run("INSERT INTO outbox(operation_id,note_id,json,error) VALUES ('o','a',?1,'bad')",
                       std::string(R"({"operationId":"o","noteId":"a","kind":"update","base":null,"note":)") +
                           test::note_text("a", "x") + R"(,"purge":false,"localHistory":[]})"));
  // These rows were written straight through the raw connection, so the store is reopened on the
  // same file before it acts on them.
  store.reset();
  store = *Store::open(dir.file("lib.db"));
  auto outcome = store->discard_rejected("a");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, DiscardOutcome::Kind::Restored);
  EXPECT_TRUE(store->get("a"));
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  // Its sync head is forgotten: the server's next version applies even when
  // older than the head that was held.
  EXPECT_EQ(count("SELECT count(*) FROM sync_heads WHERE id='a'"), 0);
  // Revision 3 is below the forgotten head of 9, yet it still replaces the text.
  RemoteBatch batch;
  batch.changes = {json::Value::parse(R"({"noteId":"a","revision":3,"note":)" + test::note_text("a", "server") + "}")};
  ASSERT_TRUE(store->apply_remote(batch));
  EXPECT_EQ(store->get("a")->text, "server");

  // A rejected create of a note that carries a server version: kept as well.
  auto versioned = store->write_local(make_note("v", "x", R"("version":4)"), "create", false, std::nullopt);
  ASSERT_TRUE(versioned);
  ASSERT_TRUE(store->reject_mutation(text("SELECT operation_id FROM outbox WHERE note_id='v'"), "bad"));
  outcome = store->discard_rejected("v");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, DiscardOutcome::Kind::Restored);
  EXPECT_TRUE(store->get("v"));
}

// restart_bootstrap clears the cursor, bootstrap_complete and bootstrap_seen, and sets
// bootstrap_recovery. It sets library_complete to false and copies its earlier true into
// initial_library_complete. Queued changes and cached notes remain.
TEST_F(Outbox, RestartBootstrapKeepsNotesAndOutbox) {
  create("a");
  for (auto [key, value] : {std::pair{"cursor", "c"}, {"bootstrap_complete", "true"}, {"library_complete", "true"}}) {
    store->set_sync_state(key, value);
  }
  ASSERT_TRUE(raw->run("INSERT INTO bootstrap_seen VALUES ('x')"));
  ASSERT_TRUE(store->restart_bootstrap());
  EXPECT_FALSE(store->get_sync_state("cursor"));
  EXPECT_FALSE(store->get_sync_state("bootstrap_complete"));
  EXPECT_EQ(store->get_sync_state("bootstrap_recovery"), "true");
  EXPECT_EQ(store->get_sync_state("library_complete"), "false");
  EXPECT_EQ(store->get_sync_state("initial_library_complete"), "true");
  EXPECT_EQ(count("SELECT count(*) FROM bootstrap_seen"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
  EXPECT_TRUE(store->get("a"));

  // With library_complete now false and initial_library_complete deleted, a second restart must
  // not write initial_library_complete back.
  raw->run("DELETE FROM sync_state WHERE key='initial_library_complete'").value();
  ASSERT_TRUE(store->restart_bootstrap());  // library_complete is "false" now
  EXPECT_FALSE(store->get_sync_state("initial_library_complete"));
}

}  // namespace
}  // namespace quillet::store
