// The upload worker's changes of a journal record, and its back-off.
#include "app_fixture.h"
#include "journal_changes.h"
#include "upload_worker.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillet::test {
namespace {

using json::Value;
using meeting::Record;

const std::string kId = "meeting-0b7f7c52-3a5e-4c1d-9d2e-6f1a2b3c4d5e";

class JournalChangesTest : public ::testing::Test {
 protected:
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
  const std::vector<std::pair<uint32_t, int64_t>> table{{0, 15},  {1, 30},  {2, 60},  {3, 120}, {4, 240},
                                                        {5, 480}, {6, 600}, {7, 600}, {std::numeric_limits<uint32_t>::max(), 600}};
  for (const auto& [failures, seconds] : table) {
    EXPECT_EQ(recorder::back_off_delay(failures).count(), seconds) << failures;
  }
}

TEST_F(JournalChangesTest, BackOffCountsAndClearingKeepsTheDelayOfAnUploadedMeeting) {
  saved();
  auto r = recorder::back_off(journal, kId, 4, "2026-03-01T10:05:00Z");
  ASSERT_TRUE(r);
  EXPECT_EQ(journal.load(kId)->failures, 5u);
  EXPECT_EQ(journal.load(kId)->retry_after, "2026-03-01T10:05:00Z");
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
  recorder::clear_back_off(journal, kId);
  EXPECT_EQ(journal.load(kId)->failures, 0u);
  EXPECT_EQ(journal.load(kId)->retry_after, "2026-03-01T11:00:00Z");
}

TEST_F(JournalChangesTest, AGoneRecordIsNeitherChangedNorWritten) {
  EXPECT_FALSE(recorder::clear_note_gone(journal, kId));
  EXPECT_FALSE(recorder::back_off(journal, kId, 0, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(journal.record_path(kId)));
  saved([](Record& x) {
    x.note_gone = true;
    x.retry_after = "2026-03-01T11:00:00Z";
  });
  auto cleared = recorder::clear_note_gone(journal, kId);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->note_gone);
  EXPECT_FALSE(cleared->retry_after);
}

}  // namespace
}  // namespace quillet::test
