// What a new user sees of the windows under a window manager, in the light
// and in the dark: the popover at its own size on the screen, a note window
// opened from it taking its place on top once active, and a one-line note's
// window fitting its text without a scrolling void below it, whose text takes
// keys as a text field does. Screenshots of
// the popover and the note land in screenshots/new-user/ of the test's folder.
#include "support/client.h"
#include "support/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace quillet;
using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct Look {
  const char* name;
  std::map<std::string, std::string> environment;
};

void PrintTo(const Look& look, std::ostream* out) { *out << look.name; }

class NewUserWindows : public ::testing::TestWithParam<Look> {};

std::string screenshot(const std::string& look, const std::string& what) {
  std::filesystem::create_directories("screenshots/new-user");
  return "screenshots/new-user/" + what + "-" + look + ".png";
}

// Whether `upper` lies above `lower` in the window manager's stacking order.
bool stacked_above(const std::string& upper, const std::string& lower) {
  const auto titles = stacked_window_titles();
  const auto u = std::find(titles.begin(), titles.end(), upper);
  const auto l = std::find(titles.begin(), titles.end(), lower);
  return u != titles.end() && l != titles.end() && u > l;
}

}  // namespace

TEST_P(NewUserWindows, ThePopoverHasItsSizeAndStaysBelowTheNoteItOpensWhichFitsItsOneLine) {
  const Look& look = GetParam();
  ProgramRun run(look.environment);
  ASSERT_TRUE(run.session.ready());
  ASSERT_TRUE(run.session.start_window_manager()) << "openbox did not start";
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  seed_notes(run.server, email, json::array({{{"title", "Standup"}, {"text", "Blocked on review"}}}));
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(sign_in(driver, run.server, email));
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 1", 40s)) << page_text(driver);

  // The popover: 1180 x 720 inside, whole on the 1280 x 800 screen.
  ASSERT_TRUE(run.show_popover());
  ASSERT_TRUE(WebDriver::eventually([] { return window_frame("Quillet").has_value(); }, 10s));
  EXPECT_EQ(page_value(driver, "[window.innerWidth, window.innerHeight]"), json::array({1180, 720}));
  const auto popover = window_frame("Quillet").value();
  EXPECT_EQ(popover.width, 1180);
  EXPECT_EQ(popover.height, 720);
  EXPECT_GE(popover.x, 0);
  EXPECT_GE(popover.y, 0);
  EXPECT_LE(popover.x + popover.width, 1280);
  EXPECT_LE(popover.y + popover.height, 800);
  EXPECT_TRUE(save_screen(screenshot(look.name, "popover")));

  // The note opened from it is active and above it.
  ASSERT_TRUE(click(driver, ".row"));
  ASSERT_TRUE(switch_to_page(driver, "note.html"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.note-title')?.value === 'Standup'", 20s));
  ASSERT_TRUE(page_until(driver, "document.visibilityState === 'visible'", 20s));
  std::string note_title;
  ASSERT_TRUE(WebDriver::eventually([&] {
    note_title = focused_window_title();
    return note_title.starts_with("Standup");
  }, 10s)) << "the focus is on \"" << focused_window_title() << "\"";
  EXPECT_TRUE(WebDriver::eventually([&] { return stacked_above(note_title, "Quillet"); }, 5s))
      << "bottom to top: " << ::testing::PrintToString(stacked_window_titles());

  // One line of text: the text box keeps its least height and nothing
  // scrolls, once the window has its size too.
  EXPECT_TRUE(page_until(driver, "document.querySelector('.note-text').offsetHeight <= 240", 10s))
      << "the text box is " << page_value(driver, "document.querySelector('.note-text').offsetHeight") << " px tall";
  EXPECT_TRUE(page_until(driver, "document.scrollingElement.scrollHeight <= window.innerHeight + 1", 10s))
      << "the page is " << page_value(driver, "document.scrollingElement.scrollHeight") << " px tall in a window of "
      << page_value(driver, "window.innerHeight");
  const auto note = window_frame(note_title);
  ASSERT_TRUE(note.has_value());
  EXPECT_LE(note->height, 500) << "a one-line note's window is " << note->height << " px tall";
  EXPECT_TRUE(save_screen(screenshot(look.name, "one-line-note")));

  // Keys typed at the end of the text: a new line, a word and a correction
  // reach the server as the user sees them.
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  driver.run_async("const e = document.querySelector('.note-text'); e.focus(); getSelection().selectAllChildren(e); "
                   "getSelection().collapseToEnd(); done(true);");
  for (const std::vector<std::string>& key : std::vector<std::vector<std::string>>{
           {"Return"}, {"n"}, {"o"}, {"w"}, {"w"}, {"BackSpace"}, {"Return"}, {"Return"}, {"d"}})
    keyboard.tap(key);
  const std::string typed = "Blocked on review\nnow\n\nd";
  EXPECT_TRUE(page_until(driver, "document.querySelector('.note-text').value === " + json(typed).dump(), 10s))
      << page_value(driver, "document.querySelector('.note-text').value");
  EXPECT_TRUE(WebDriver::eventually([&] {
    return server_note(run.server.library({{"email", email}}), "Standup").value("text", "") == typed;
  }, 30s)) << server_note(run.server.library({{"email", email}}), "Standup").dump();
}

INSTANTIATE_TEST_SUITE_P(Looks, NewUserWindows,
                         ::testing::Values(Look{"light", {}}, Look{"dark", {{"GTK_THEME", "Adwaita:dark"}}}),
                         [](const auto& info) { return std::string(info.param.name); });
