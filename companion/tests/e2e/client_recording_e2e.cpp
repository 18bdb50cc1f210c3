// A recording in the real program, driven through WebKitWebDriver against the
// stand-in server, with the scripted fake recorder talking like a meeting:
// started, paused, resumed and stopped from the popover, whose level meters
// move and whose live transcript grows; the meeting's note, opened from the
// list while it records, shows the same live transcript and levels.
#include "support/client.h"
#include "support/status_watcher.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The lit bars of the meters under `scope`, sampled in the page for a second
// and a half: every count seen, ascending.
std::vector<int> meter_readings(WebDriver& driver, const std::string& scope) {
  json seen = driver.run_async(
      "const seen = new Set(); const until = Date.now() + 1500;"
      "const look = () => {"
      "  for (const m of document.querySelectorAll(" + json(scope + " .meter").dump() + "))"
      "    seen.add(m.querySelectorAll('.lit').length);"
      "  if (Date.now() < until) setTimeout(look, 30); else done([...seen].sort((a, b) => a - b));"
      "};"
      "look();");
  return seen.is_array() ? seen.get<std::vector<int>>() : std::vector<int>{};
}

// The page expression for the number of the newest transcript line ("line N")
// under `scope`; 0 while none shows.
std::string newest_line(const std::string& scope) {
  return "Math.max(0, ...[...document.querySelectorAll(" + json(scope + " .transcript .line").dump() +
         ")].map((l) => Number((l.textContent.match(/line (\\d+)/) || [0, 0])[1])))";
}

}  // namespace

TEST(ClientRecording, StartPauseAndStopFromThePopoverWithLevelsAndTheLiveTranscript) {
  ProgramRun run({{"QUILLET_RECORDER", QUILLET_FAKE_RECORDER}, {"FAKE_RECORDER_MODE", "meeting_live"}});
  auto& server = run.server;
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  seed_notes(server, email, json::array({{{"title", "Agenda"}, {"text", "Budget, hiring"}}}));

  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(run.show_popover());  // the popover shows, and levels go to it
  ASSERT_TRUE(sign_in(driver, server, email));
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 1", 40s))
      << page_text(driver);

  // Recording: the meters move and the transcript grows line by line.
  ASSERT_TRUE(click(driver, ".recordbar .btn.rec"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.recordbar[data-phase=recording]')", 20s))
      << page_text(driver);
  const auto popover_levels = meter_readings(driver, ".recordbar");
  EXPECT_GE(popover_levels.size(), 2u);
  EXPECT_TRUE(!popover_levels.empty() && popover_levels.back() > 0);
  ASSERT_TRUE(page_until(driver, newest_line(".recordbar") + " >= 2", 10s));

  // Paused: the meters drop and the button offers to resume; resumed, the
  // transcript goes on.
  ASSERT_TRUE(click_button(driver, ".recordbar", "Pause"));
  ASSERT_TRUE(page_until(driver, "[...document.querySelectorAll('.recordbar button')]"
                                 ".some((b) => b.textContent.trim() === 'Resume')", 10s));
  EXPECT_EQ(page_value(driver, "document.querySelectorAll('.recordbar .meter .lit').length"), 0);
  const int before_resume = page_value(driver, newest_line(".recordbar")).get<int>();
  ASSERT_TRUE(click_button(driver, ".recordbar", "Resume"));
  EXPECT_TRUE(page_until(driver, newest_line(".recordbar") + " > " + std::to_string(before_resume), 10s));

  // The meeting's note, made on the server at the start, opens from the list
  // and shows the recording live.
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 2", 20s));
  ASSERT_TRUE(click(driver, ".row .title.muted"));  // the new note has no title yet
  // The pool keeps a hidden spare note window beside it: the one with the note.
  const std::string note_window = switch_to_window(driver, "note.html", "document.querySelector('.note-page')");
  ASSERT_FALSE(note_window.empty());
  ASSERT_TRUE(page_until(driver, newest_line(".live") + " > 0", 20s))
      << page_text(driver);
  const int in_note = page_value(driver, newest_line(".live")).get<int>();
  EXPECT_TRUE(page_until(driver, newest_line(".live") + " > " + std::to_string(in_note), 10s));
  EXPECT_GE(meter_readings(driver, ".live").size(), 2u);

  // Stopped from the popover: the recording ends in both windows.
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  ASSERT_TRUE(click_button(driver, ".recordbar", "Stop Recording"));
  EXPECT_TRUE(page_until(driver, "document.querySelector('.recordbar.idle')", 20s))
      << page_text(driver);
  driver.switch_to(note_window);
  EXPECT_TRUE(page_until(driver, "document.querySelector('.note-page') && !document.querySelector('.live')", 10s));

  // The server holds the meeting as transcribing: the note stays on show,
  // with its transcribing state.
  ASSERT_TRUE(WebDriver::eventually([&] {
    const json library = server.library({{"email", email}});
    for (const auto& note : library["notes"])
      if (note.value("data", json::object()).value("status", "") == "transcribing") return true;
    return false;
  }, 20s));
  EXPECT_TRUE(page_until(driver, "document.querySelector('.note-page .meeting-state')", 20s)) << page_text(driver);
  std::this_thread::sleep_for(2s);  // the change reaches the page through the sync
  EXPECT_TRUE(page_until(driver, "document.querySelector('.note-page input.note-title') && "
                                 "document.querySelector('.note-page .note-text') && "
                                 "document.querySelector('.note-page .meeting-state')", 10s))
      << page_text(driver);
}

// A fresh program finds the recorder beside itself (no setting names it) and
// lists the languages it transcribes on this computer.
TEST(ClientRecording, TheRecorderBesideTheProgramIsFound) {
  ProgramRun run;
  auto& driver = run.driver;
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(run.show_popover());
  ASSERT_TRUE(sign_in(driver, run.server, "ada@example.com"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.recordbar')", 40s)) << page_text(driver);
  json languages = driver.run_async(
      "window.__QUILLET__.invoke('meeting_languages', {}).then((v) => done(v), (e) => done({failed: e}));");
  ASSERT_TRUE(languages.is_object()) << languages.dump();
  EXPECT_FALSE(languages.contains("failed")) << languages.dump();
  EXPECT_FALSE(languages.value("languages", json::array()).empty()) << languages.dump();
}

// A start that fails (no recorder there) says why in words, and removes the
// meeting note it made on the server.
TEST(ClientRecording, AStartThatFailsSaysWhyAndLeavesNoNote) {
  ProgramRun run(std::map<std::string, std::string>{{"QUILLET_RECORDER", "/nonexistent/quillet-recorder"}});
  auto& server = run.server;
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(run.show_popover());
  ASSERT_TRUE(sign_in(driver, server, email));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.recordbar .btn.rec')", 40s)) << page_text(driver);
  ASSERT_TRUE(click(driver, ".recordbar .btn.rec"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.recordbar .banner')", 20s)) << page_text(driver);
  const std::string said = page_value(driver, "document.querySelector('.recordbar .banner').innerText");
  EXPECT_NE(said.find("The recording could not start."), std::string::npos) << said;
  EXPECT_NE(said.find("The recorder program was not found."), std::string::npos) << said;
  EXPECT_EQ(said.find("missing"), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot start"), std::string::npos) << said;

  std::this_thread::sleep_for(3s);  // a note made by the start would be there by now
  const json notes = server.library({{"email", email}})["notes"];
  int kept = 0;
  for (const auto& note : notes) kept += note.value("deletedAt", json()).is_null() ? 1 : 0;
  EXPECT_EQ(kept, 0) << notes.dump();
}

// "Record Meeting" from the tray menu that cannot start shows the popover,
// which says why.
TEST(ClientRecording, ARecordingFromTheTrayThatFailsSaysWhyInThePopover) {
  ProgramRun run(std::map<std::string, std::string>{{"QUILLET_RECORDER", "/nonexistent/quillet-recorder"}});
  auto& driver = run.driver;
  StatusWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(spin_until([&] { return !watcher.items().empty(); }, 20s)) << "the tray item did not register";
  ASSERT_TRUE(sign_in(driver, run.server, "ada@example.com"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.recordbar .btn.rec')", 40s)) << page_text(driver);

  ASSERT_TRUE(watcher.click(watcher.items().back(), "Record Meeting"));
  EXPECT_TRUE(page_until(driver, "document.querySelector('.recordbar .banner')?.innerText"
                                 ".includes('The recorder program was not found.')", 20s))
      << page_text(driver);
}
