// After a finished upload: the summary follower against the stand-in server,
// and what the upload host does with the upload's events.
#include "recording/upload_host.h"
#include "server_fixture.h"
#include "support/test_site.h"

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

using json::Value;

class SummaryTest : public ServerTest {
 protected:
  SummaryTest() {
    sign_in(email);
    // The sign-in refreshes the profile on its own and then tells the pages
    // again; that must land before a test clears the shell's calls.
    EXPECT_TRUE(AppFixture::eventually([&] { return fx.shell.events("session-changed").size() >= 2; }));
  }
  // The runtime stops in the destructor body, before site, waiters and host are destroyed, so no
  // executor task can still reach them.
  ~SummaryTest() override { fx.runtime->stop(); }

  // Creates a meeting note on the server and returns its id, or an empty id after recording a
  // failure.
  std::string server_note(Value data, std::optional<std::string> title = std::nullopt) {
    Value input{{"type", "meeting"}, {"data", std::move(data)}};
    if (title) input["title"] = *title;
    auto made = fx.run(fx.state->client().create_note(api::models::NoteInput::from_value(input).value()));
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->id : "";
  }
  void set_data(const std::string& id, Value patch) {
    auto patched = fx.run(fx.state->client().patch_data(id, std::move(patch)));
    EXPECT_TRUE(patched) << patched.error().display();
  }
  // Starts a follower the way a finished upload does.
  void follow(const std::string& note_id) {
    // Waits until the follower is registered, so a status change made right after cannot slip past
    // it.
    const size_t before = waiters.size();
    host.finished(note_id);
    EXPECT_TRUE(AppFixture::eventually([&] { return waiters.size() > before; }));
  }
  bool followers_done() {
    // Finished followers leave the set; an empty set means every follower has ended.
    return AppFixture::eventually([&] { return waiters.size() == 0; }, std::chrono::milliseconds(5000));
  }

  TestSite site{fx.runtime->executor(), fx.dir.path()};
  recorder::SummaryWaiters waiters;
  recorder::CompanionHost host{*fx.app, site, waiters,
                               {std::chrono::milliseconds(150), std::chrono::milliseconds(1500)}};
};

TEST_F(SummaryTest, TellsTheUserOnceTheSummaryIsReadyOrHasFailed) {
  // The data title is blank, so the notification body falls back to the note's title. The other
  // note's data title " Budget " appears trimmed as "Budget".
  const std::string done = server_note({{"status", "transcribing"}, {"title", "  "}}, "Weekly sync");
  const std::string failed = server_note({{"status", "enhancing"}, {"title", " Budget "}});
  follow(done);
  follow(failed);
  set_data(done, {{"status", "done"}});
  set_data(failed, {{"status", "failed"}});
  // One change names a note and one names none; both followers must still end.
  waiters.note_changed(done);
  waiters.note_changed(std::nullopt);
  ASSERT_TRUE(followers_done());
  auto shown = fx.shell.notifications();
  // The two followers may finish in either order, so notifications are sorted by body before
  // comparing.
  std::sort(shown.begin(), shown.end(), [](const Value& a, const Value& b) { return a["body"] < b["body"]; });
  EXPECT_EQ(shown, (std::vector<Value>{
                       {{"kind", "summary"}, {"title", "The meeting summary failed. Open it to try again"},
                        {"body", "Budget"}, {"id", failed}},
                       {{"kind", "summary"}, {"title", "Meeting summary is ready"}, {"body", "Weekly sync"},
                        {"id", done}}}));
}

TEST_F(SummaryTest, EndsSilentlyWhenThereIsNothingToTell) {
  struct Case {
    const char* what;
    Value data;
    bool focused = false;
    bool trashed = false;
    bool purged = false;
  };
  // Each row must end its follower without a notification. The last row ends only because the
  // host's time limit runs out while the status stays "transcribing".
  const std::vector<Case> table{
      {"nothing discussed, done", {{"status", "done"}, {"nothingDiscussed", true}}},
      {"nothing discussed, failed", {{"status", "failed"}, {"nothingDiscussed", true}}},
      {"its window has the focus", {{"status", "done"}}, true},
      {"in the trash", {{"status", "transcribing"}}, false, true},
      {"gone from the server", {{"status", "transcribing"}}, false, false, true},
      {"an unknown status", {{"status", "archived"}}},
      {"no status", {{"title", "x"}}},
      {"still transcribing when time runs out", {{"status", "transcribing"}}},
  };
  for (const Case& c : table) {
    const std::string id = server_note(c.data);
    if (c.trashed) {
      server.put_note({{"email", email}, {"note", {{"id", id}, {"type", "meeting"}, {"deletedAt", "2026-03-01T11:00:00Z"}}}});
    }
    if (c.purged) server.put_note({{"email", email}, {"purge", id}});
    // Focus is set for every row, so the focus from one row does not carry into the next.
    fx.shell.focus_note(c.focused ? std::optional<std::string>(id) : std::nullopt);
    follow(id);
    EXPECT_TRUE(followers_done()) << c.what;
  }
  EXPECT_TRUE(fx.shell.notifications().empty()) << Value(fx.shell.notifications()).dump();
}

TEST_F(SummaryTest, OnlyACreatedNoteWithTextIdsGoesToTheRecording) {
  const std::string id = "meeting-0b7f7c52-3a5e-4c1d-9d2e-6f1a2b3c4d5e";
  fx.shell.clear();
  // Of the three events, only a note_created event with a string noteId reaches the recording as
  // remember and adopt. Still, all three are handed to the site, and the shell sees one tray
  // refresh and one pill update.
  host.emit({{"type", "note_created"}, {"clientId", id}, {"noteId", 42}});
  host.emit({{"type", "upload"}, {"clientId", id}, {"noteId", "n-1"}});
  host.emit({{"type", "note_created"}, {"clientId", id}, {"noteId", "n-2"}});
  ASSERT_TRUE(AppFixture::eventually(
      [&] { return fx.shell.calls() == std::vector<std::string>{"refresh_tray", "update_pill"}; }));
  EXPECT_EQ(site.events().size(), 3u);
  EXPECT_EQ(site.calls(), (std::vector<std::string>{"remember:" + id + "/n-2", "adopt:" + id + "/n-2"}));
}

TEST_F(SummaryTest, TheAccountMustBeTheSignedInOneWithTheSameCredentials) {
  // Accepted only when the owner matches the signed-in one, the token matches, and a session still
  // exists; each case below breaks one of these.
  const std::string owner = fx.state->owner().value();
  const api::ApiClient same = fx.state->client().snapshot_in(std::nullopt);
  EXPECT_TRUE(fx.run(host.require_account(same, owner)));
  EXPECT_FALSE(fx.run(host.require_account(same, owner + "x")));
  api::ApiClient other = same.snapshot_in(std::nullopt);
  other.set_token("another-token");
  EXPECT_FALSE(fx.run(host.require_account(other, owner)));
  fx.state->replace_session(std::nullopt);
  EXPECT_FALSE(fx.run(host.require_account(same, owner)));
}

}  // namespace
}  // namespace quillet::test
