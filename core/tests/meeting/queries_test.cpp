/*
 * Tests the journal's queries across many recordings, along with record helpers that never touch
 * disk. Covered are client-id validation, listing and filtering records by account, deciding when
 * a retry is due, and closing a record with an end time and duration. Others recover the end of an
 * interrupted recording from its transcript and chunks, and check single-member changes that
 * reload a record, alter it and save it. Most tests first build state on disk with the JournalTest
 * fixture's record, transcript and chunk helpers.
 */
#include "api/client.h"
#include "meeting/journal.h"
#include "support/journal_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quillet::meeting::test {
namespace {

namespace fs = std::filesystem;
using base::DateTime;
using json::Value;

// value() throws when the text does not parse, which fails the test at the call.
DateTime at(std::string_view text) { return DateTime::parse(text).value(); }

// Sorted, so comparisons ignore the order in which records are listed.
std::vector<std::string> ids(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.client_id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ClientIds, AcceptOnlyTheUuidForms) {
  EXPECT_TRUE(valid_recording_id(new_client_id()));
  // 44 is the eight-character meeting- prefix plus a 36-character hyphenated UUID.
  EXPECT_EQ(new_client_id().size(), 44u);
  const std::string uuid = "0b7f7c52-3a5e-4c1d-9d2e-6f1a2b3c4d5e";
  // Accepted forms: hyphenated in either case, 32 bare hex digits, braced and urn:uuid:,
  // optionally behind one meeting- prefix.
  for (std::string ok : {uuid, std::string("0B7F7C52-3A5E-4C1D-9D2E-6F1A2B3C4D5E"), "meeting-" + uuid,
                         std::string("0b7f7c523a5e4c1d9d2e6f1a2b3c4d5e"), "{" + uuid + "}", "urn:uuid:" + uuid,
                         "meeting-urn:uuid:" + uuid}) {
    EXPECT_TRUE(valid_recording_id(ok)) << ok;
  }
  // Refused forms: a prefix with nothing after it, a doubled prefix, a trailing newline, an empty
  // id, an underscore for a hyphen, an unclosed brace and a path step.
  for (std::string bad : {std::string("meeting-"), "meeting-meeting-" + uuid, uuid + "\n", std::string(""),
                          std::string("0b7f7c52-3a5e-4c1d-9d2e_6f1a2b3c4d5e"), "{" + uuid, "../" + uuid.substr(3)}) {
    EXPECT_FALSE(valid_recording_id(bad)) << bad;
  }
  // Strips the prefix and braces and lower-cases the rest, giving the plain hyphenated form.
  EXPECT_EQ(recording_uuid("meeting-{0B7F7C52-3A5E-4C1D-9D2E-6F1A2B3C4D5E}"), uuid);
}

TEST_F(JournalTest, RecordsSkipMisnamedLargeLinkedAndBadIdFiles) {
  journal.save(record());
  Record misnamed = record(kOtherId);
  // The contents name kOtherId, but the file name is a different id, so the record is skipped.
  write(journal.dir() / "meeting-2a2a2a2a-3a5e-4c1d-9d2e-6f1a2b3c4d5e.json", misnamed.to_json());
  Record large = record("meeting-3b3b3b3b-3a5e-4c1d-9d2e-6f1a2b3c4d5e");
  // A one-mebibyte pending_create makes this record's file too large to list.
  large.pending_create = Value{{"text", std::string(1'048'576, 'x')}};
  write(journal.record_path(large.client_id), large.to_json());
  const fs::path elsewhere = temp.path() / "real.json";
  write(elsewhere, record(kOtherId).to_json());
  fs::create_symlink(elsewhere, journal.record_path(kOtherId));
  // meeting-1 is not a UUID form, so its file is skipped as well.
  Record bad = record("meeting-1");
  write(journal.dir() / "meeting-1.json", bad.to_json());
  write(journal.dir() / "x.json.tmp", record().to_json());

  // Only the fixture's own record passes every filter.
  EXPECT_EQ(ids(journal.records()), std::vector<std::string>{kId});
  EXPECT_EQ(journal.pending("owner-1", api::kBuiltInBaseUrl).size(), 1u);
  EXPECT_FALSE(journal.load(kOtherId));  // not through the link either
}

TEST_F(JournalTest, PendingRowsBelongToOneAccount) {
  EXPECT_TRUE(journal.pending("owner-1", api::kBuiltInBaseUrl).empty());
  Record r = record();
  r.sent = 1;
  r.note_id = "n1";
  journal.save(r);
  transcript(kId, 3);
  // Three lines with sent = 1 appear as segments 3, and chunk 4 in the new-audio folder as
  // pendingAudio 1.
  chunk(journal.audio_dir(kId), 4);
  Record other = record(kOtherId);
  other.base_url = "http://127.0.0.1:9";
  journal.save(other);

  auto rows = journal.pending("owner-1", api::kBuiltInBaseUrl);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Value{{"clientId", kId}, {"note", "n1"}, {"startedAt", "2026-03-01T10:00:00Z"},
                            {"finished", true}, {"uploaded", false}, {"noteGone", false}, {"sent", 1},
                            {"segments", 3}, {"pendingAudio", 1}, {"unsent", 0}, {"cloudError", nullptr},
                            {"retryAfter", nullptr}}));
  // The other record differs only in base_url, so it is pending under the same owner for that URL.
  EXPECT_EQ(journal.pending("owner-1", "http://127.0.0.1:9").size(), 1u);
  EXPECT_TRUE(journal.pending("owner-2", api::kBuiltInBaseUrl).empty());
}

TEST(Due, FollowsRetryAfter) {
  Record r;
  // With no retry_after the record is due.
  EXPECT_TRUE(due(r, at("2026-03-01T10:00:00Z")));
  r.retry_after = "tomorrow";
  // An unparsable retry_after does not hold the record back.
  EXPECT_TRUE(due(r, at("2026-03-01T10:00:00Z")));
  r.retry_after = "2026-03-01T12:00:00+02:00";
  // +02:00 puts the retry at 10:00:00 UTC, so that exact instant is due and one second earlier is
  // not.
  EXPECT_TRUE(due(r, at("2026-03-01T10:00:00Z")));
  EXPECT_FALSE(due(r, at("2026-03-01T09:59:59Z")));
}

TEST(FinishRecord, WritesTheEndInTheRecordsOffset) {
  struct Case {
    int32_t offset;
    std::string started;
    std::string ended;
    int64_t duration;
  } cases[] = {
      {10'800, "2026-03-01T10:00:00Z", "2026-03-01T13:00:30.5+03:00", 30},
      {100'000, "2026-03-01T10:00:00Z", "2026-03-01T10:00:30.5Z", 30},
      {0, "2026-03-01T11:00:00Z", "2026-03-01T10:00:30.5Z", 0},
      {0, "not a time", "2026-03-01T10:00:30.5Z", -1},
  };
  // Each case finishes at 10:00:30.5 UTC. An offset of 10800 s writes the end as 13:00:30.5+03:00
  // with a whole-second duration of 30. An offset of 100000 s, beyond a day, falls back to UTC. A
  // start after the end gives 0, and an unparsable start leaves the duration unset (-1 here).
  for (const Case& c : cases) {
    Record r;
    r.offset_sec = c.offset;
    r.started_at = c.started;
    finish_record(r, at("2026-03-01T10:00:30.5Z"));
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.ended_at, c.ended);
    EXPECT_EQ(r.duration_sec.value_or(-1), c.duration) << c.ended;
  }
  Record kept;
  kept.started_at = "2026-03-01T10:00:00Z";
  kept.ended_at = "2026-03-01T10:00:10Z";
  // An ended_at that is already set is kept, yet the duration is measured to the new end: 60 s
  // from the start.
  finish_record(kept, at("2026-03-01T10:01:00Z"));
  EXPECT_EQ(kept.ended_at, "2026-03-01T10:00:10Z");
  EXPECT_EQ(kept.duration_sec, 60);
}

TEST_F(JournalTest, RecoveredEndTakesTheLatestValidEnd) {
  const DateTime now = at("2026-03-02T00:00:00Z");
  Record r = record();
  r.started_at = "2026-03-01T10:00:00+01:00";
  // With no transcript the end is now.
  EXPECT_EQ(recovered_end(journal, r, now), now);  // no transcript at all

  // 0, values above 86,400,000 ms and the fractional 1.5 are rejected as ends, which leaves 5000
  // and 9000 ms.
  for (Value end : {Value(0), Value(86'400'001), Value(1.5), Value(5'000), Value(9'000)}) {
    ASSERT_TRUE(journal.append_segment(kId, Value{{"endMs", end}}));
  }
  // Chunk 3 in the new-audio folder ends at 12000 ms, the largest valid end.
  chunk(journal.audio_dir(kId), 3, 0, 12'000);
  chunk(journal.unsent_dir(kId), 4, 0, 50'000);  // set-aside chunks are not consulted
  // The name says 8 but the contents say seq 7, so this end is ignored.
  write(journal.audio_dir(kId) / "8.json", R"({"seq": 7, "endMs": 40000})");  // wrong seq: ignored
  DateTime end = recovered_end(journal, r, now);
  // The start, 10:00+01:00, is 09:00 UTC; adding 12 s gives 09:00:12 UTC, written in the start's
  // +01:00 offset (3600 s).
  EXPECT_EQ(end, at("2026-03-01T09:00:12Z"));
  EXPECT_EQ(end.offset_seconds(), 3600);

  // Without any valid end: the transcript's modification time.
  fs::remove_all(journal.audio_dir(kId));
  write(journal.segments_path(kId), "{\"endMs\":0}\n");
  struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, journal.segments_path(kId).c_str(), times, 0), 0);
  // Only endMs 0 remains, so the transcript's modification time, set here to 1,700,000,000 Unix
  // seconds, becomes the end.
  EXPECT_EQ(recovered_end(journal, r, now), DateTime::from_unix(1'700'000'000));
}

TEST_F(JournalTest, LastSeqLooksAtTheTranscriptAndBothChunkFolders) {
  // With nothing on disk there is no last seq.
  EXPECT_FALSE(journal.last_seq(kId));
  transcript(kId, 8);  // seq 0..7
  chunk(journal.audio_dir(kId), 9);
  chunk(journal.unsent_dir(kId), 8);
  EXPECT_EQ(journal.last_seq(kId), 9u);
}

TEST_F(JournalTest, RecoverClosesOpenRecordingsAndClearsBackOff) {
  Record open = record();
  open.finished = false;
  open.started_at = "2026-03-01T10:00:00Z";
  open.failures = 3;
  open.retry_after = "2099-01-01T00:00:00Z";
  journal.save(open);
  transcript(kId, 2);  // ends at 2 s
  Record running = record(kOtherId);
  running.finished = false;
  journal.save(running);

  // kOtherId is named as the recording in progress, so only kId is closed.
  journal.recover(at("2026-03-05T00:00:00Z"), std::string_view(kOtherId));

  Record closed = journal.load(kId).value();
  EXPECT_TRUE(closed.finished);
  // The end comes from the transcript: start plus 2 s.
  EXPECT_EQ(closed.ended_at, "2026-03-01T10:00:02Z");
  EXPECT_EQ(closed.duration_sec, 2);
  EXPECT_EQ(closed.failures, 0u);
  EXPECT_FALSE(closed.retry_after);
  EXPECT_FALSE(journal.load(kOtherId)->finished);  // the one recording now is left alone

  // Closing kId queued two diagnostics: a failed recording lasting 2 s, and an interrupted capture
  // error.
  auto diagnostics = journal.pending_diagnostics("owner-1", api::kBuiltInBaseUrl, "linux");
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].event["kind"], "recording");
  EXPECT_EQ(diagnostics[0].event["outcome"], "failed");
  EXPECT_EQ(diagnostics[0].event["seconds"], 2);
  EXPECT_EQ(diagnostics[1].event["kind"], "capture_error");
  EXPECT_EQ(diagnostics[1].event["reason"], "interrupted");

  // A later run closes the other one and leaves the closed one as it was.
  journal.recover(at("2026-03-05T00:00:00Z"));
  EXPECT_EQ(journal.load(kId)->ended_at, "2026-03-01T10:00:02Z");
  EXPECT_TRUE(journal.load(kOtherId)->finished);
  // Closing kOtherId adds its own pair of diagnostics, making four.
  EXPECT_EQ(journal.pending_diagnostics("owner-1", api::kBuiltInBaseUrl, "linux").size(), 4u);
}

TEST_F(JournalTest, ClearBackoffTouchesOnlyTheAccount) {
  Record mine = record();
  mine.failures = 2;
  mine.retry_after = "2099-01-01T00:00:00Z";
  mine.note_id = "n";
  journal.save(mine);
  Record theirs = record(kOtherId, "owner-2");
  theirs.failures = 2;
  journal.save(theirs);
  journal.clear_backoff("owner-1", api::kBuiltInBaseUrl);
  EXPECT_EQ(journal.load(kId)->failures, 0u);
  EXPECT_FALSE(journal.load(kId)->retry_after);
  // Only failures and retry_after change; other members such as note_id stay.
  EXPECT_EQ(journal.load(kId)->note_id, "n");
  // The other owner's record keeps its failures.
  EXPECT_EQ(journal.load(kOtherId)->failures, 2u);
}

TEST_F(JournalTest, NoteGoneForgetsOrKeepsWhatIsUnsent) {
  Record r = record();
  r.sent = 2;
  journal.save(r);
  transcript(kId, 2);
  // Both lines are sent and nothing else waits, so note_gone deletes the record and transcript and
  // returns false.
  EXPECT_FALSE(journal.note_gone(r, 3600, at("2026-03-01T10:00:00Z")));
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));
  EXPECT_FALSE(fs::exists(journal.segments_path(kId)));

  journal.save(r);
  chunk(journal.unsent_dir(kId), 1);
  // An unsent chunk keeps the record, now marked note_gone. 10:00+02:00 is 08:00 UTC, so adding
  // 3600 s gives a retry at 09:00 UTC.
  EXPECT_TRUE(journal.note_gone(r, 3600, at("2026-03-01T10:00:00+02:00")));
  EXPECT_TRUE(journal.load(kId)->note_gone);
  EXPECT_EQ(journal.load(kId)->retry_after, "2026-03-01T09:00:00Z");

  // A transcript that cannot be read may hold anything: kept.
  fs::remove_all(journal.unsent_dir(kId));
  fs::create_directories(journal.segments_path(kId));
  EXPECT_TRUE(journal.note_gone(r, 3600, at("2026-03-01T10:00:00Z")));
  EXPECT_TRUE(fs::exists(journal.record_path(kId)));
}

TEST_F(JournalTest, ChangesReloadTheRecordAndTouchOnlyTheirMembers) {
  // With no record, set_sent fails and creates nothing.
  EXPECT_FALSE(journal.set_sent(kId, 5));
  EXPECT_FALSE(fs::exists(journal.record_path(kId)));

  Record r = record();
  r.note_id = "n1";
  r.pending_create = Value{{"x", 1}};
  r.pending_check = true;
  r.pending_mark = Value{{"a", 2}};
  journal.save(r);
  // nullopt clears pending_check and keeps both the note id and pending_create.
  auto settled = journal.settle_note_check(kId, std::nullopt);
  EXPECT_FALSE(settled->pending_check);
  EXPECT_EQ(settled->note_id, "n1");
  EXPECT_EQ(settled->pending_create, (Value{{"x", 1}}));
  // A value replaces pending_create and drops the note id.
  settled = journal.settle_note_check(kId, Value{{"type", "meeting"}});
  EXPECT_FALSE(settled->note_id);
  EXPECT_EQ(settled->pending_create, (Value{{"type", "meeting"}}));

  // pending_mark is cleared only by an equal value: 1 differs, 2.0 is not taken as equal to 2, and
  // 2 matches.
  EXPECT_EQ(journal.clear_sent_mark(kId, Value{{"a", 1}})->pending_mark, (Value{{"a", 2}}));
  EXPECT_EQ(journal.clear_sent_mark(kId, Value{{"a", 2.0}})->pending_mark, (Value{{"a", 2}}));
  EXPECT_FALSE(journal.clear_sent_mark(kId, Value{{"a", 2}})->pending_mark);

  // Setting the created note also clears pending_create.
  EXPECT_EQ(journal.set_note_created(kId, "n2")->note_id, "n2");
  EXPECT_FALSE(journal.load(kId)->pending_create);
  EXPECT_EQ(journal.count_skipped(kId)->skipped, 1u);
  EXPECT_EQ(journal.set_cloud_offline(kId)->cloud_error, "cloud_offline");
  EXPECT_FALSE(journal.clear_cloud_error(kId)->cloud_error);
  EXPECT_TRUE(journal.set_uploaded(kId)->uploaded);
  EXPECT_EQ(journal.set_sent(kId, 7)->sent, 7u);
  EXPECT_EQ(journal.load(kId)->skipped, 1u);  // earlier changes survive later ones
}

}  // namespace
}  // namespace quillet::meeting::test
