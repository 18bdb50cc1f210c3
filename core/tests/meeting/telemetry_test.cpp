/*
 * Exercises the journal's diagnostic files. The tests cover which platforms and codes are
 * captured, how each event kind is named, replaced or dropped at the entry limit, and what
 * pending_diagnostics returns, keeps or deletes. They also cover the device id and the backlog
 * count. TelemetryTest reads envelopes straight from the diagnostics folder and can plant
 * hand-made, back-dated ones, so each test checks both what the journal returns and what stays on
 * disk.
 */
#include "api/client.h"
#include "meeting/journal.h"
#include "meeting/pending.h"
#include "support/journal_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

namespace quillet::meeting::test {
namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr const char* kServer = "https://api.quillet.app";

class TelemetryTest : public JournalTest {
 protected:
  fs::path diag(const std::string& name) { return journal.diagnostics_dir() / name; }
  Value event_of(const std::string& name) {
    return telemetry::Pending::from_json(read(diag(name))).value().event;
  }
  // The error_code form keeps a missing folder from throwing; the iterator then equals the end
  // iterator and the count is 0.
  size_t file_count() {
    std::error_code ec;
    return static_cast<size_t>(std::distance(fs::directory_iterator(journal.diagnostics_dir(), ec),
                                             fs::directory_iterator()));
  }
  // A saved diagnostic written by hand, `days` old.
  void saved(const std::string& stem, const std::string& kind, int days, std::string owner = "owner-1") {
    // Back-dated by whole days of 86,400 s, so saved("x", k, 8) is eight days old and falls past
    // the expiry checked below.
    auto at = base::DateTime::from_unix(base::DateTime::now_utc().unix_seconds() - days * 86'400);
    telemetry::Pending p{owner, kServer, "linux", Value{{"kind", kind}, {"id", stem}, {"at", rfc3339(at)}}};
    write(diag(stem + ".json"), p.to_json());
  }
};

// The platform match is exact: an empty string, "macos", "Linux" and "windows" are all dropped
// before the folder is even created. Only "linux" writes a file, and the folder is created with
// mode 0700.
TEST_F(TelemetryTest, DropsDiagnosticsOfUnknownPlatforms) {
  for (const char* platform : {"", "macos", "Linux", "windows"}) {
    journal.capture_diagnostic("o", kServer, platform, "mic_lost");
  }
  EXPECT_FALSE(fs::exists(journal.diagnostics_dir()));
  journal.capture_diagnostic("o", kServer, "linux", "mic_lost");
  EXPECT_EQ(file_count(), 1u);
  struct stat st;
  ASSERT_EQ(::stat(journal.diagnostics_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TelemetryTest, CaptureReasonsFollowTheCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"mic_lost", "microphone"},  {"mic_failed", "microphone"},        {"no_answer", "startup"},
      {"mic_denied", "permission"}, {"speech_denied", "permission"},    {"system_denied", "permission"},
      {"interrupted", "interrupted"}, {"recognizer_failed", "recognizer"}, {"language_unavailable", "recognizer"},
      {"recognizer_unavailable", "recognizer"}, {"audio_save_failed", "audio_save"},
      {"system_unavailable", "system_audio"}, {"busy", "other"}, {"MIC_LOST", "other"}};
  // Each file is removed after it is checked, so the next code's pending list holds exactly one
  // event. Unknown codes and codes in a different case fall back to "other".
  for (auto [code, reason] : cases) {
    journal.capture_diagnostic("o", kServer, "linux", code);
    auto pending = journal.pending_diagnostics("o", kServer, "linux");
    ASSERT_EQ(pending.size(), 1u) << code;
    EXPECT_EQ(pending[0].event["reason"], reason) << code;
    fs::remove(pending[0].path);
  }
}

TEST_F(TelemetryTest, EnvelopeAndLagFile) {
  Record r = record();
  journal.lag_diagnostic(r, kServer, 15.5);
  // kId + 8 skips the eight characters of "meeting-", so the lag file is named after the bare
  // UUID.
  const std::string name = std::string("lag-") + (kId + 8) + ".json";
  const std::string text = read(diag(name));
  // The first 62 bytes fix the envelope's key order and compact form: owner first, then base_url,
  // then platform.
  EXPECT_EQ(text.substr(0, 62), R"({"owner":"owner-1","base_url":"https://api.quillet.app","platf)");
  Value event = event_of(name);
  EXPECT_EQ(event["kind"], "transcript_lag");
  EXPECT_EQ(event["seconds"], 15.5);
  EXPECT_TRUE(base::DateTime::parse(event["at"].get<std::string>()));
  EXPECT_EQ(event["at"].get<std::string>().back(), 'Z');
  // A NaN lag is stored as a null "seconds" and overwrites the same file.
  journal.lag_diagnostic(r, kServer, std::nan(""));
  EXPECT_EQ(event_of(name)["seconds"], nullptr);
  journal.lag_diagnostic(r, kServer, INFINITY);
  EXPECT_EQ(file_count(), 1u);  // a later lag replaces the earlier one
}

// Seconds are clamped to 0..86,400: a duration of 100,000 is written as 86,400 and −5 as 0. The
// second call reuses the same file and overwrites outcome with "failed".
TEST_F(TelemetryTest, RecordingDiagnosticsClampSecondsAndNeedAUuid) {
  Record r = record();
  r.duration_sec = 100'000;
  journal.recording_diagnostic(r, false);
  const std::string name = std::string(kId + 8) + ".json";
  EXPECT_EQ(event_of(name)["seconds"], 86'400);
  EXPECT_EQ(event_of(name)["outcome"], "completed");
  EXPECT_EQ(event_of(name)["id"], kId + 8);
  r.duration_sec = -5;
  journal.recording_diagnostic(r, true);
  EXPECT_EQ(event_of(name)["seconds"], 0);
  EXPECT_EQ(event_of(name)["outcome"], "failed");
  // "meeting-x" carries no UUID, and the other record has an empty platform, so neither writes a
  // file and the count stays 1.
  Record bad = record("meeting-x");
  journal.recording_diagnostic(bad, false);
  Record no_platform = record(kOtherId);
  no_platform.platform = "";
  journal.recording_diagnostic(no_platform, false);
  EXPECT_EQ(file_count(), 1u);
}

// One startup failure yields a zero-second failed recording and a capture error whose reason
// follows the code. The recording comes first in the pending list.
TEST_F(TelemetryTest, StartupFailureLeavesTwoFiles) {
  journal.startup_failed("o", kServer, "linux", "mic_denied");
  auto pending = journal.pending_diagnostics("o", kServer, "linux");
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].event["kind"], "recording");
  EXPECT_EQ(pending[0].event["seconds"], 0);
  EXPECT_EQ(pending[0].event["outcome"], "failed");
  EXPECT_EQ(pending[1].event["reason"], "permission");
}

// 2000 empty .tmp files plus the lag file make 2001 entries. At that count a new capture is
// dropped, a recording is still written (2002), and a lag overwrites its existing file, so its
// seconds change from 1.0 to 2.0.
TEST_F(TelemetryTest, TheEntryLimitDropsAllButRecordingsAndReplacements) {
  Record r = record();
  journal.lag_diagnostic(r, kServer, 1.0);
  for (int i = 0; i < 2000; ++i) write(diag("filler-" + std::to_string(i) + ".tmp"), "");
  ASSERT_EQ(file_count(), 2001u);
  journal.capture_diagnostic("o", kServer, "linux", "mic_lost");
  EXPECT_EQ(file_count(), 2001u);
  journal.recording_diagnostic(r, false);
  EXPECT_EQ(file_count(), 2002u);
  journal.lag_diagnostic(r, kServer, 2.0);
  EXPECT_EQ(event_of(std::string("lag-") + (kId + 8) + ".json")["seconds"], 2.0);
}

// The planted files are: one capture eight days old, one from another owner, 30 captures from
// today, 30 recordings from one day ago, an event without "at", a 4097-byte file, a cut-off file
// and two temporary files.
TEST_F(TelemetryTest, PendingDiagnosticsFilterExpireAndOrder) {
  saved("old", "capture_error", 8);
  saved("other-owner", "capture_error", 0, "owner-2");
  for (int i = 0; i < 30; ++i) saved("c" + std::to_string(i), "capture_error", 0);
  for (int i = 0; i < 30; ++i) saved("r" + std::to_string(i), "recording", 1);
  write(diag("no-at.json"), R"({"owner":"owner-1","base_url":"https://api.quillet.app","platform":"linux","event":{}})");
  write(diag("big.json"), std::string(4097, ' '));
  write(diag("broken.json"), "{\"owner\":");
  write(diag("fresh.tmp"), "x");
  write(diag("stale.tmp"), "x");
  // An mtime of 1,000,000 s after the epoch makes stale.tmp old enough to delete; fresh.tmp keeps
  // its current time and stays.
  struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, diag("stale.tmp").c_str(), old_times, 0), 0);

  auto pending = journal.pending_diagnostics("owner-1", kServer, "linux");
  // The result stops at 50, with recordings ahead of captures: all 30 recordings, then 20 of the
  // 30 captures. The other owner's file stays on disk but is not returned.
  ASSERT_EQ(pending.size(), 50u);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(pending[i].event["kind"], "recording") << i;
  for (size_t i = 30; i < 50; ++i) EXPECT_EQ(pending[i].event["kind"], "capture_error") << i;
  EXPECT_FALSE(fs::exists(diag("old.json")));
  EXPECT_TRUE(fs::exists(diag("no-at.json")));
  EXPECT_TRUE(fs::exists(diag("big.json")));
  EXPECT_TRUE(fs::exists(diag("other-owner.json")));
  EXPECT_FALSE(fs::exists(diag("broken.json")));  // would otherwise block a place for ever
  EXPECT_FALSE(fs::exists(diag("stale.tmp")));
  EXPECT_TRUE(fs::exists(diag("fresh.tmp")));
  EXPECT_TRUE(journal.pending_diagnostics("owner-1", kServer, "ios").empty());
}

// Without the folder there is no id, and asking does not create the folder. Once the folder
// exists, a UUID is made and the same one is returned on the next call.
TEST_F(TelemetryTest, DeviceIdIsMadeOnceAndReplacedWhenDamaged) {
  EXPECT_FALSE(journal.diagnostic_device());
  EXPECT_FALSE(fs::exists(journal.diagnostics_dir()));
  fs::create_directories(journal.diagnostics_dir());
  auto id = journal.diagnostic_device();
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_uuid(*id));
  EXPECT_EQ(journal.diagnostic_device(), id);
  // The same id followed by a newline counts as damaged. It is replaced by a fresh id, written
  // back with no newline.
  write(diag("device"), *id + "\n");
  auto replaced = journal.diagnostic_device();
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, id);
  EXPECT_EQ(read(diag("device")), *replaced);
}

// Only chunks still in the audio folder of owner-1's meetings on kServer count. Chunk 5's endMs of
// 1.5 is not an integer, and the other owner's 9 s chunk belongs to another account.
TEST_F(TelemetryTest, BacklogCountsNewChunksOfTheAccount) {
  journal.save(record());
  chunk(journal.audio_dir(kId), 1, 0, 45'000);        // 30 s at most
  chunk(journal.audio_dir(kId), 2, 10'000, 5'000);    // negative: 0
  chunk(journal.audio_dir(kId), 3, 1'000, 2'500);     // 1.5 s
  chunk(journal.unsent_dir(kId), 4, 0, 10'000);       // set aside: not counted
  write(journal.audio_dir(kId) / "5.json", R"({"seq":5,"startMs":0,"endMs":1.5})");
  journal.save(record(kOtherId, "owner-2"));
  chunk(journal.audio_dir(kOtherId), 1, 0, 9'000);
  // 30 (the 45 s chunk capped) + 0 + 1.5 = 31.5; asking for another server finds no meeting at
  // all.
  EXPECT_DOUBLE_EQ(journal.backlog_seconds("owner-1", kServer), 31.5);
  EXPECT_DOUBLE_EQ(journal.backlog_seconds("owner-1", "http://elsewhere"), 0.0);
}

}  // namespace
}  // namespace quillet::meeting::test
