// The journal commands through the dispatcher, over a real journal folder:
// each account sees only its own meetings, and ids that are no meeting ids
// never reach the file system.
#include "app_fixture.h"
#include "commands/dispatcher.h"
#include "recording/journal_commands.h"
#include "support/test_site.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Account the fixture signs in as; records are saved under it unless a test names another owner.
constexpr const char* kOwner = "owner-1";
constexpr const char* kUuid = "0b7f7c52-3a5e-4c1d-9d2e-6f1a2b3c4d5e";
const std::string kMeetingId = std::string("meeting-") + kUuid;
const std::string kOtherId = "meeting-1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

// ok tells which reply callback of the dispatcher call fired; value holds its payload.
struct Answer {
  bool ok;
  Value value;
};

class JournalCommandsTest : public ::testing::Test {
 protected:
  // The getters hand the commands the fixture's app, journal and wake signal at call time. The
  // constructor then signs in, so every test starts with kOwner's session.
  JournalCommandsTest() {
    recorder::register_journal_commands(
        dispatcher, [this]() -> App& { return *fx.app; }, [this]() -> meeting::Journal& { return site.journal(); },
        [this]() -> runtime::WakeSignal& { return site.upload_wake(); });
    sign_in(kOwner);
  }

  void sign_in(std::optional<std::string> owner) {
    // No owner ends the session, so account commands see a signed-out state.
    if (!owner) return fx.state->replace_session(std::nullopt);
    fx.state->replace_session(state::Session{"token", std::nullopt, *owner});
  }

  // Blocks on a promise that either the success or the error callback fulfils. The answer is
  // therefore only read after the dispatcher has replied on its executor.
  Answer call(const std::string& name, Value args = Value::object()) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    dispatcher::Call c{name, std::move(args), {"popover"},
                       dispatcher::Reply([&](const Value& v) { promise.set_value({true, v}); },
                                         [&](const Value& v) { promise.set_value({false, v}); })};
    EXPECT_TRUE(dispatcher.invoke(std::move(c)));
    return future.get();
  }

  // A finished record of an account; the app's own server unless another is given.
  meeting::Record record(const std::string& id, const std::string& owner = kOwner,
                         std::optional<std::string> server = std::nullopt) {
    // Finished, local-mode record whose server defaults to the app's own base URL, so only owner
    // and server vary between tests.
    meeting::Record r;
    r.platform = "linux";
    r.client_id = id;
    r.recognition_mode = "local";
    r.owner = owner;
    r.base_url = server.value_or(fx.state->base_url());
    r.started_at = "2026-03-01T10:00:00Z";
    r.finished = true;
    return r;
  }

  // Creates the parent folders first, so files can be placed inside meeting folders the journal
  // has not made yet.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Keeps only the shell calls that start with "reveal:" and cuts off those 7 characters, leaving
  // the revealed path.
  std::vector<std::string> reveals() {
    std::vector<std::string> out;
    for (const auto& c : fx.shell.calls()) {
      if (c.rfind("reveal:", 0) == 0) out.push_back(c.substr(7));
    }
    return out;
  }

  // Members start in declaration order. fx must come first because site and dispatcher take its
  // executor and folder, and journal refers into site.
  AppFixture fx{unreachable_base_url()};
  TestSite site{fx.runtime->executor(), fx.dir.path()};
  dispatcher::Dispatcher dispatcher{fx.runtime->executor()};
  meeting::Journal& journal = site.journal();
};

TEST_F(JournalCommandsTest, SignedOutTheAccountCommandsAnswerUnauthorized) {
  // The record exists, so an unauthorized answer comes from the missing session and not from a
  // missing meeting.
  journal.save(record(kMeetingId));
  sign_in(std::nullopt);
  for (const auto& [name, args] : std::vector<std::pair<std::string, Value>>{
           {"pending_meetings", Value::object()},
           {"retry_meeting_uploads", Value::object()},
           {"reveal_meeting", Value{{"clientId", kMeetingId}}}}) {
    Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value["kind"], "unauthorized") << name << answer.value.dump();
  }
  // Neither the retry wake nor a reveal may have happened while signed out.
  EXPECT_FALSE(site.upload_wake().try_take());
  EXPECT_TRUE(reveals().empty());
}

TEST_F(JournalCommandsTest, PendingListsOnlyTheAccountsMeetings) {
  journal.save(record(kMeetingId));
  journal.save(record(kOtherId, "owner-2"));
  // This record has the signed-in owner but another server, so matching on owner alone would
  // wrongly list it.
  journal.save(record("meeting-2c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f", kOwner, "https://elsewhere.example"));
  Answer answer = call("pending_meetings");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  ASSERT_EQ(answer.value.size(), 1u);
  EXPECT_EQ(answer.value[0]["clientId"], kMeetingId);
}

TEST_F(JournalCommandsTest, RetryClearsTheAccountsBackOffAndWakesTheWorker) {
  const std::string foreign_server = "meeting-2c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  // All three records get the same back-off. Only the one with both the signed-in owner and the
  // app's server may be reset.
  for (auto r : {record(kMeetingId), record(kOtherId, "owner-2"), record(foreign_server, kOwner, "https://x.example")}) {
    r.failures = 4;
    r.retry_after = "2099-01-01T00:00:00Z";
    journal.save(r);
  }
  Answer answer = call("retry_meeting_uploads");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(journal.load(kMeetingId)->failures, 0u);
  EXPECT_FALSE(journal.load(kMeetingId)->retry_after);
  for (const auto& untouched : {kOtherId, foreign_server}) {
    EXPECT_EQ(journal.load(untouched)->failures, 4u) << untouched;
    EXPECT_EQ(journal.load(untouched)->retry_after, "2099-01-01T00:00:00Z") << untouched;
  }
  // The retry command must also wake the upload worker so the reset records are tried without
  // waiting.
  EXPECT_TRUE(site.upload_wake().try_take());
}

TEST_F(JournalCommandsTest, RevealShowsTheFirstFileThatExists) {
  journal.save(record(kMeetingId));
  // With only the record file present, the record path is revealed and the command answers null.
  EXPECT_TRUE(call("reveal_meeting", {{"clientId", kMeetingId}}).value.is_null());
  // Each step adds a file, and the expected list shows the preference order: segments first, then
  // audio folder, then unsent folder, then record.
  fs::create_directories(journal.unsent_dir(kMeetingId));
  call("reveal_meeting", {{"clientId", kMeetingId}});
  fs::create_directories(journal.audio_dir(kMeetingId));
  call("reveal_meeting", {{"clientId", kMeetingId}});
  write(journal.segments_path(kMeetingId), "{\"seq\":0}\n");
  call("reveal_meeting", {{"clientId", kMeetingId}});
  EXPECT_EQ(reveals(), (std::vector<std::string>{journal.record_path(kMeetingId).string(), journal.unsent_dir(kMeetingId).string(),
                                                 journal.audio_dir(kMeetingId).string(),
                                                 journal.segments_path(kMeetingId).string()}));
}

TEST_F(JournalCommandsTest, RevealAndTranscriptAnswerNullForMeetingsThatAreNotTheAccounts) {
  journal.save(record(kOtherId, "owner-2"));
  write(journal.segments_path(kOtherId), "{\"seq\":0,\"text\":\"private\"}\n");
  const std::string foreign_server = "meeting-2c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  journal.save(record(foreign_server, kOwner, "https://elsewhere.example"));
  write(journal.segments_path(foreign_server), "{\"seq\":0}\n");
  // A record named by a path outside the folder must never be read.
  write(fx.dir.path() / "outside.json", record(kMeetingId).to_json());
  // The ids cover another owner, another server, a path escape, a malformed id, a well-formed but
  // missing id, and kMeetingId, which has no record saved here. Each must answer null with
  // success.
  for (const std::string& id : {kOtherId, foreign_server, std::string("../outside"), std::string("meeting-notauuid"),
                                std::string("meeting-missing0-0000-4000-8000-000000000000"), kMeetingId}) {
    for (const char* command : {"reveal_meeting", "recording_transcript"}) {
      Answer answer = call(command, {{"clientId", id}});
      EXPECT_TRUE(answer.ok) << command << " " << id;
      EXPECT_TRUE(answer.value.is_null()) << command << " " << id << " " << answer.value.dump();
    }
  }
  EXPECT_TRUE(reveals().empty());
}

TEST_F(JournalCommandsTest, TranscriptReadsTheSegmentsOfTheIdAsGiven) {
  const std::string bare = kUuid;
  journal.save(record(kMeetingId));
  // A bare UUID id is saved as a record of its own, so the transcript must not add the "meeting-"
  // prefix when it looks up segments.
  journal.save(record(bare));
  // The middle line is not JSON; the expected answer shows it is skipped and the other lines keep
  // their file order.
  write(journal.segments_path(kMeetingId), "{\"seq\":0,\"text\":\"prefixed\"}\nnot json\n{\"seq\":1,\"text\":\"two\"}\n");
  write(journal.segments_path(bare), "{\"seq\":0,\"text\":\"bare\"}\n");
  Answer prefixed = call("recording_transcript", {{"clientId", kMeetingId}});
  ASSERT_TRUE(prefixed.ok);
  EXPECT_EQ(prefixed.value, (Value{{"segments", {{{"seq", 0}, {"text", "prefixed"}}, {{"seq", 1}, {"text", "two"}}}}}));
  EXPECT_EQ(call("recording_transcript", {{"clientId", bare}}).value,
            (Value{{"segments", {{{"seq", 0}, {"text", "bare"}}}}}));
  fs::remove(journal.segments_path(bare));
  // With the record present but its segments file gone, the answer is an empty list rather than
  // null.
  EXPECT_EQ(call("recording_transcript", {{"clientId", bare}}).value, (Value{{"segments", Value::array()}}));
}

}  // namespace
}  // namespace quillet::test
