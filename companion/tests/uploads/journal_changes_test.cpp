// The changes of a journal record made by the upload worker (with its
// back-off) and by a recording as it pauses, fails and ends.
#include "app_fixture.h"
#include "recording/journal_changes.h"
#include "recording/journal.h"
#include "recording/upload_worker.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillet::test {
namespace {

using json::Value;
using meeting::Record;

// Every record in this file is saved and loaded under this one id.
const std::string kId = "meeting-0b7f7c52-3a5e-4c1d-9d2e-6f1a2b3c4d5e";

class JournalChangesTest : public ::testing::Test {
 protected:
  // Each call writes the record under kId again, so a test can reset the stored state partway
  // through before the next step.
  Record saved(std::function<void(Record&)> edit = {}) {
    Record r;
    r.platform = "linux";
    r.client_id = kId;
    r.recognition_mode = "cloud";
    r.owner = "owner-1";
    r.started_at = "2026-03-01T10:00:00+02:00";
    r.offset_sec = 7200;
    if (edit) edit(r);
    journal.save(r);
    return r;
  }
  ScratchDir dir;
  meeting::Journal journal{dir.path() / "meetings"};
};

TEST(UploadBackOff, DoublesFromFifteenSecondsUpToTenMinutes) {
  // The delay is 15 seconds doubled once per failure and capped at 600. For example, 5 failures
  // give 15·32 = 480, and 6 would give 960, which is capped to 600. The uint32 maximum must also
  // land on the cap rather than overflow the shift.
  const std::vector<std::pair<uint32_t, int64_t>> table{{0, 15},  {1, 30},  {2, 60},  {3, 120}, {4, 240},
                                                        {5, 480}, {6, 600}, {7, 600}, {std::numeric_limits<uint32_t>::max(), 600}};
  for (const auto& [failures, seconds] : table) {
    EXPECT_EQ(recorder::back_off_delay(failures).count(), seconds) << failures;
  }
}

// Steps run in the order a recording produces them: failure, then pauses and language, then the
// end. The end must merge all of these into the pending mark.
TEST_F(JournalChangesTest, ARecordingsEndKeepsAnEarlierCaptureFailureAndMarksTheNoteTranscribing) {
  saved();
  // Without a pending mark a language change is kept only when the note's update failed.
  recorder::set_journal_language(journal, kId, "fr", false);
  EXPECT_FALSE(journal.load(kId)->pending_mark);

  // The failure is marked before the end, so the end must not reset capture_failed.
  ASSERT_TRUE(recorder::set_journal_failed(journal, kId));
  recorder::set_journal_pauses(journal, kId, Value::array({Value{{"start", 1}, {"end", 2}}}));
  recorder::set_journal_language(journal, kId, "de", false);
  const auto end = *base::DateTime::parse("2026-03-01T10:30:00Z");
  ASSERT_TRUE(recorder::finish_journal_record(journal, kId, false, end));

  const Record r = *journal.load(kId);
  EXPECT_TRUE(r.capture_failed) << "a failure seen during the recording must survive its end";
  EXPECT_TRUE(r.ended_at);
  ASSERT_TRUE(r.pending_mark);
  EXPECT_EQ((*r.pending_mark)["pauses"], Value::array({Value{{"start", 1}, {"end", 2}}}));
  EXPECT_EQ((*r.pending_mark)["language"], "de");
  EXPECT_EQ((*r.pending_mark)["status"], "transcribing");
  EXPECT_EQ((*r.pending_mark)["endedAt"], *end.to_rfc3339());

  // A record that is gone is not written again.
  journal.forget(kId);
  // On a forgotten record, finishing returns false and does not recreate the file, even with the
  // other flag value.
  EXPECT_FALSE(recorder::finish_journal_record(journal, kId, true, end));
  EXPECT_FALSE(journal.load(kId));
}

TEST_F(JournalChangesTest, BackOffCountsAndClearingKeepsTheDelayOfAnUploadedMeeting) {
  saved();
  // Back-off stores the given failure count plus one (4 becomes 5) together with the given retry
  // time, and returns the updated record.
  auto r = recorder::back_off(journal, kId, 4, "2026-03-01T10:05:00Z");
  ASSERT_TRUE(r);
  EXPECT_EQ(journal.load(kId)->failures, 5u);
  EXPECT_EQ(journal.load(kId)->retry_after, "2026-03-01T10:05:00Z");
  // At the uint32 maximum the count stays at the maximum instead of wrapping to 0. A missing retry
  // time clears retry_after.
  recorder::back_off(journal, kId, std::numeric_limits<uint32_t>::max(), std::nullopt);
  EXPECT_EQ(journal.load(kId)->failures, std::numeric_limits<uint32_t>::max());
  EXPECT_FALSE(journal.load(kId)->retry_after);

  saved([](Record& x) {
    x.failures = 3;
    x.retry_after = "2026-03-01T11:00:00Z";
  });
  recorder::clear_back_off(journal, kId);
  EXPECT_EQ(journal.load(kId)->failures, 0u);
  EXPECT_FALSE(journal.load(kId)->retry_after);
  saved([](Record& x) {
    x.failures = 3;
    x.uploaded = true;
    x.retry_after = "2026-03-01T11:00:00Z";
  });
  // For an uploaded record, clearing resets only the failure count and leaves retry_after as it
  // was.
  recorder::clear_back_off(journal, kId);
  EXPECT_EQ(journal.load(kId)->failures, 0u);
  EXPECT_EQ(journal.load(kId)->retry_after, "2026-03-01T11:00:00Z");
}

TEST_F(JournalChangesTest, AGoneRecordIsNeitherChangedNorWritten) {
  // With no record on disk, both changes return an empty result and write no file.
  EXPECT_FALSE(recorder::clear_note_gone(journal, kId));
  EXPECT_FALSE(recorder::back_off(journal, kId, 0, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(journal.record_path(kId)));
  saved([](Record& x) {
    x.note_gone = true;
    x.retry_after = "2026-03-01T11:00:00Z";
  });
  // Clearing the gone flag also drops retry_after, so the worker can try the record again at once.
  auto cleared = recorder::clear_note_gone(journal, kId);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->note_gone);
  EXPECT_FALSE(cleared->retry_after);
}

}  // namespace
}  // namespace quillet::test
