// The real program against the stand-in server under a window manager: a
// meeting's note window opens before the server knows the note, a second
// request while it is being prepared brings it forward instead of opening
// another, and once its page took the note over the window counts as that
// note's window and the next request opens a new one.
#include "support/client.h"

#include <gtest/gtest.h>

using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr char kStandup[] = "0b6f4c2e-1d2a-4c3b-9e8f-112233445566";
constexpr char kRetro[] = "7e57c0de-0000-4000-8000-00000000beef";
constexpr char kReview[] = "5eed5eed-1111-4222-8333-444455556666";

// invoke() from the current window's page: {"ok": value} or {"err": error}.
json invoke(WebDriver& driver, const std::string& command, const json& args = json::object()) {
  return driver.run_async("window.__QUILLET__.invoke('" + command + "', " + args.dump() +
                          ").then((v) => done({ok: v ?? null}), (e) => done({err: e}));");
}

json open_meeting(WebDriver& driver, const std::string& title, const std::string& id) {
  return invoke(driver, "open_meeting_window", {{"title", title}, {"operationId", id}});
}

// Shows the popover as a second launch does and waits until it has the focus.
bool focus_popover(ProgramRun& run, const std::string& popover) {
  run.driver.switch_to(popover);
  return run.show_popover() && page_until(run.driver, "document.hasFocus()", 20s);
}

const json kNull = json{{"ok", nullptr}};

}  // namespace

TEST(MeetingWindow, OpensBeforeTheNoteExistsIsBroughtForwardByASecondOpenAndIsTheNotesWindowOnceAccepted) {
  ProgramRun run;
  auto& driver = run.driver;
  ASSERT_TRUE(run.session.start_window_manager());
  ASSERT_TRUE(run.start()) << driver.last_error();
  const std::string popover = switch_to_window(driver, "popover.html", "true");
  ASSERT_FALSE(popover.empty());
  ASSERT_TRUE(sign_in(driver, run.server, "ada@example.com"));

  // Once signed in, an operation id must be a hyphenated UUID.
  const json refused{{"err", {{"kind", "internal"}, {"message", "invalid operation id"}}}};
  ASSERT_TRUE(WebDriver::eventually([&] { return open_meeting(driver, "Standup", "meeting-1") == refused; }, 20s));

  ASSERT_EQ(open_meeting(driver, "Standup", kStandup), kNull);
  const std::string meeting = switch_to_window(driver, "note.html", "document.visibilityState === 'visible'");
  ASSERT_FALSE(meeting.empty());
  driver.run_async("window.__first = true; done(true);");
  // The server does not know the note yet: the window shows the meeting.
  EXPECT_TRUE(page_until(driver, "document.querySelector('.meeting-title')?.textContent === 'Standup'", 20s))
      << page_text(driver);
  EXPECT_EQ(invoke(driver, "meeting_preparation"),
            (json{{"ok", {{"noteId", "1d2a4c3b9e8f112233445566"}, {"operationId", kStandup}, {"title", "Standup"}}}}));

  // While it is being prepared, a second request brings it forward.
  ASSERT_TRUE(focus_popover(run, popover));
  ASSERT_EQ(open_meeting(driver, "Retro", kRetro), kNull);
  driver.switch_to(meeting);
  EXPECT_TRUE(page_until(driver, "document.hasFocus()", 20s)) << page_text(driver);
  EXPECT_EQ(invoke(driver, "meeting_preparation")["ok"]["title"], "Standup");

  // Accepted, the window is the note's window: opening the note brings it forward.
  ASSERT_EQ(invoke(driver, "accept_meeting_preparation"), kNull);
  ASSERT_TRUE(focus_popover(run, popover));
  ASSERT_EQ(invoke(driver, "open_note_window", {{"id", "1d2a4c3b9e8f112233445566"}}), kNull);
  driver.switch_to(meeting);
  EXPECT_TRUE(page_until(driver, "document.hasFocus()", 20s)) << page_text(driver);

  // The next request opens a window of its own.
  driver.switch_to(popover);
  ASSERT_EQ(open_meeting(driver, "Review", kReview), kNull);
  const std::string second =
      switch_to_window(driver, "note.html", "document.visibilityState === 'visible' && !window.__first");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(invoke(driver, "meeting_preparation")["ok"]["title"], "Review");
}
