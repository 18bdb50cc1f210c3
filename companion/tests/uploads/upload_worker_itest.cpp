// The meeting upload worker against the stand-in server, over a real journal
// folder: whose meetings a pass touches, the note check, the back-off after
// failures, the diagnostics report, and the worker's wake.
#include "recording/upload_host.h"
#include "recording/journal_commands.h"
#include "server_fixture.h"
#include "support/test_site.h"
#include "recording/upload_worker.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using json::Value;
using meeting::Record;

const std::string kId = "meeting-0b7f7c52-3a5e-4c1d-9d2e-6f1a2b3c4d5e";
const std::string kOtherId = "meeting-1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const std::string kThirdId = "meeting-2c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

class UploadWorkerTest : public ServerTest {
 protected:
  UploadWorkerTest() {
    owner = sign_in(email);
    server.clear_requests();
  }
  // The worker and the summary followers hold the site and the host.
  ~UploadWorkerTest() override { fx.runtime->stop(); }

  // A finished local meeting of the signed-in account with `lines` transcript lines.
  Record meeting(const std::string& id, std::optional<std::string> note_id, int lines = 2) {
    Record r;
    r.platform = "linux";
    r.client_id = id;
    r.recognition_mode = "local";
    r.owner = owner;
    r.base_url = server.base_url();
    r.note_id = std::move(note_id);
    r.started_at = "2026-03-01T10:00:00Z";
    r.ended_at = "2026-03-01T10:30:00Z";
    r.duration_sec = 1800;
    r.finished = true;
    journal.save(r);
    std::ofstream out(journal.segments_path(id), std::ios::binary);
    for (int i = 0; i < lines; ++i) {
      out << Value{{"seq", i}, {"speaker", "me"}, {"startMs", i * 1000}, {"endMs", i * 1000 + 900}, {"text", "hi"}}.dump()
          << "\n";
    }
    return r;
  }
  // A meeting note on the server.
  std::string server_note(Value data = Value::object()) {
    auto input = api::models::NoteInput::from_value(Value{{"type", "meeting"}, {"data", std::move(data)}});
    auto made = fx.run(fx.state->client().create_note(input.value()));
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->id : "";
  }
  void pass(base::DateTime now = base::DateTime::now_utc()) {
    fx.run(recorder::upload_pass(*fx.app, site, host, now));
  }
  // "METHOD path" of the requests to the meeting and note routes.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      const std::string path = r["path"];
      if (path.rfind("/api/meetings", 0) == 0 || path.rfind("/api/notes", 0) == 0) {
        out.push_back(r["method"].get<std::string>() + " " + path);
      }
    }
    return out;
  }
  bool known(const std::string& id) { return fs::exists(journal.record_path(id)); }

  std::string owner;
  TestSite site{fx.runtime->executor(), fx.dir.path()};
  meeting::Journal& journal = site.journal();
  recorder::SummaryWaiters waiters;
  recorder::CompanionHost host{*fx.app, site, waiters,
                               {std::chrono::milliseconds(100), std::chrono::milliseconds(500)}};
};

TEST_F(UploadWorkerTest, NothingIsSentWhileSignedOut) {
  meeting(kId, server_note());
  server.clear_requests();
  fx.state->replace_session(std::nullopt);
  pass();
  EXPECT_TRUE(server.requests().empty()) << server.requests().dump();
  EXPECT_TRUE(known(kId));
}

TEST_F(UploadWorkerTest, APassUploadsTheAccountsMeetingsAndForgetsThemLeavingOthersAlone) {
  const std::string note = server_note();
  meeting(kId, note, 3);
  Record foreign = meeting(kOtherId, note);
  foreign.owner = "someone-else";
  journal.save(foreign);
  Record elsewhere = meeting(kThirdId, note);
  elsewhere.base_url = "https://elsewhere.example";
  journal.save(elsewhere);
  const std::string foreign_text = foreign.to_json();
  const std::string elsewhere_text = elsewhere.to_json();
  server.clear_requests();

  pass();
  const std::string base = "/api/meetings/" + kId;
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/meetings/diagnostics", "GET /api/notes/" + note,
                                               "PUT " + base + "/segments", "POST " + base + "/finish"}));
  EXPECT_FALSE(known(kId));
  EXPECT_FALSE(fs::exists(journal.segments_path(kId)));
  EXPECT_EQ(foreign.to_json(), journal.load(kOtherId)->to_json());
  EXPECT_EQ(elsewhere_text, journal.load(kThirdId)->to_json());
  EXPECT_EQ(foreign_text, journal.load(kOtherId)->to_json());
  auto remembered = site.calls();
  EXPECT_NE(std::find(remembered.begin(), remembered.end(), "remember:" + kId + "/" + note), remembered.end());
  // The finish started a summary follower for the note.
  EXPECT_EQ(waiters.size(), 1u);
}

struct FailureCase {
  int status;
  uint32_t failures_before;
  int64_t delay_seconds;  // 0: no back-off
  uint32_t failures_after;
};

TEST_F(UploadWorkerTest, FailedUploadsBackOffByTheKindOfFailure) {
  const std::vector<FailureCase> table{
      {500, 0, 15, 1},   {500, 5, 480, 6}, {500, 6, 600, 7},  {422, 2, 60, 3},
      {429, 3, 60, 4},   {429, 9, 60, 10}, {402, 0, 600, 1}, {404, 2, 0, 2},
  };
  const std::string note = server_note();
  const auto now = base::DateTime::parse("2026-03-02T12:00:00Z").value();
  for (const FailureCase& c : table) {
    Record r = meeting(kId, note);
    r.failures = c.failures_before;
    journal.save(r);
    server.add_fault({{"method", "PUT"}, {"path", "/api/meetings/" + kId + "/segments"}, {"status", c.status}});
    pass(now);
    server.clear_faults();
    auto kept = journal.load(kId);
    ASSERT_TRUE(kept) << "a failed upload forgot the meeting: " << c.status;
    const Record& after = *kept;
    EXPECT_EQ(after.failures, c.failures_after) << c.status << " after " << c.failures_before;
    if (c.delay_seconds == 0) {
      EXPECT_FALSE(after.retry_after) << c.status;
    } else {
      EXPECT_EQ(after.retry_after,
                meeting::rfc3339(base::DateTime::from_unix(now.unix_seconds() + c.delay_seconds)))
          << c.status << " after " << c.failures_before;
    }
  }
  // Once due, the next success clears the count.
  pass(base::DateTime::parse("2026-03-02T13:00:00Z").value());
  EXPECT_FALSE(known(kId));
}

TEST_F(UploadWorkerTest, OfflineEndsThePassWithoutMarkingAnything) {
  const std::string note = server_note();
  meeting(kId, note);
  meeting(kOtherId, note);
  server.clear_requests();
  server.add_fault({{"path", "/api/meetings/meeting-*"}, {"status", 503}});
  pass();
  int meeting_requests = 0;
  for (const auto& call : calls()) meeting_requests += call.find("/api/meetings/meeting-") != std::string::npos;
  EXPECT_EQ(meeting_requests, 1);
  for (const auto& id : {kId, kOtherId}) {
    EXPECT_EQ(journal.load(id)->failures, 0u) << id;
    EXPECT_FALSE(journal.load(id)->retry_after) << id;
  }
}

TEST_F(UploadWorkerTest, TheNoteCheckDecidesWhetherToUpload) {
  // In the trash: kept and not uploaded.
  const std::string trashed = server_note();
  server.put_note({{"email", email}, {"note", {{"id", trashed}, {"type", "meeting"}, {"deletedAt", "2026-03-01T11:00:00Z"}}}});
  meeting(kId, trashed);
  // Gone from the server, nothing unsent after its upload: forgotten.
  const std::string purged = server_note();
  server.put_note({{"email", email}, {"purge", purged}});
  Record gone = meeting(kOtherId, purged, 0);
  // Marked gone earlier, but the note is back: uploaded in the same pass.
  const std::string back = server_note();
  Record returning = meeting(kThirdId, back);
  returning.note_gone = true;
  returning.retry_after = "2026-03-01T09:00:00Z";
  journal.save(returning);
  server.clear_requests();

  pass();
  EXPECT_TRUE(known(kId));
  EXPECT_FALSE(journal.load(kId)->note_gone);
  EXPECT_FALSE(known(kOtherId));
  EXPECT_FALSE(known(kThirdId));
  for (const auto& call : calls()) {
    EXPECT_EQ(call.find(kId), std::string::npos) << call;
    EXPECT_EQ(call.find(kOtherId), std::string::npos) << call;
  }
}

TEST_F(UploadWorkerTest, DiagnosticsGoOutEveryPassAndSentEventsAreDeleted) {
  meeting(kId, std::nullopt, 0);
  Record unfinished = *journal.load(kId);
  unfinished.finished = false;  // still recording: nothing to upload
  journal.save(unfinished);
  pass();  // makes the diagnostics folder for this account
  journal.save_diagnostic(owner, server.base_url(), meeting::kPlatform, Value{{"kind", "interrupted"}});
  server.clear_requests();
  server.add_fault({{"path", "/api/meetings/diagnostics"}, {"status", 500}});
  pass();
  ASSERT_EQ(journal.pending_diagnostics(owner, server.base_url(), meeting::kPlatform).size(), 1u);
  pass();
  pass();
  // Three reports went out; the stand-in does not keep the refused one's body.
  std::vector<Value> reports;
  int sent = 0;
  for (const auto& r : server.requests()) {
    if (r["path"] != "/api/meetings/diagnostics") continue;
    ++sent;
    if (!r["body"].get<std::string>().empty()) reports.push_back(Value::parse(r["body"].get<std::string>()));
  }
  EXPECT_EQ(sent, 3);
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(reports[0]["events"].size(), 1u);
  EXPECT_EQ(reports[0]["events"][0]["kind"], "interrupted");
  EXPECT_EQ(reports[1]["events"], Value::array());
  for (const auto& report : reports) {
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_TRUE(report["deviceId"].is_string());
    EXPECT_TRUE(report["backlogSeconds"].is_number());
  }
  EXPECT_TRUE(journal.pending_diagnostics(owner, server.base_url(), meeting::kPlatform).empty());
}

TEST_F(UploadWorkerTest, TheWorkerRepairsTheJournalAndAWakeSkipsAMeetingThatIsNotDue) {
  const std::string note = server_note();
  Record r = meeting(kId, note);
  r.finished = false;  // left open by a crash: the start-up repair closes it
  r.failures = 3;
  r.retry_after = "2099-01-01T00:00:00Z";
  journal.save(r);
  Record waiting = meeting(kOtherId, note);
  waiting.failures = 2;
  waiting.retry_after = "2099-01-01T00:00:00Z";
  server.clear_requests();
  fx.runtime->spawn(recorder::upload_worker(*fx.app, site, host));
  // The repair clears every back-off and closes the open recording; the first
  // pass after the wake uploads both.
  site.upload_wake().notify();
  EXPECT_TRUE(AppFixture::eventually([&] { return !known(kId) && !known(kOtherId); }));
  EXPECT_EQ(site.calls().front(), "sweep");

  // A meeting that backs off is not tried when the worker is woken; the
  // page's retry clears the back-off and wakes it.
  meeting(kThirdId, note);
  journal.save([&] {
    Record x = *journal.load(kThirdId);
    x.failures = 1;
    x.retry_after = "2099-01-01T00:00:00Z";
    return x;
  }());
  server.clear_requests();
  site.upload_wake().notify();
  EXPECT_TRUE(AppFixture::eventually([&] {
    for (const auto& call : calls()) {
      if (call == "POST /api/meetings/diagnostics") return true;
    }
    return false;
  }));
  EXPECT_TRUE(known(kThirdId));
  fx.run(recorder::retry_meeting_uploads(*fx.app, journal, site.upload_wake()));
  EXPECT_TRUE(AppFixture::eventually([&] { return !known(kThirdId); }));
}

}  // namespace
}  // namespace quillet::test
