// The whole program under a private X server and session bus: start-up and
// its launch marks, single instance, and the end on a terminate request.
#include "app/words.h"
#include "notification_server.h"
#include "support/keyboard.h"
#include "support/session.h"
#include "support/status_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quillet::e2e;
using namespace std::chrono_literals;

namespace {

const std::map<std::string, std::string> kTiming = {{"QUILLET_COMPANION_TIMING", "1"}};

// Waits while serving the test's own bus objects (the stand-in watcher).
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  return spin_until(check, limit);
}

// Makes a desktop entry that runs `exec` the handler of https and http links.
void install_link_handler(const std::string& home, const std::string& exec) {
  std::filesystem::create_directories(home + "/data/applications");
  std::ofstream(home + "/data/applications/stand-in-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
      << "Exec=" << exec << "\n"
      << "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::ofstream(home + "/config/mimeapps.list") << "[Default Applications]\n"
                                                << "x-scheme-handler/https=stand-in-browser.desktop\n"
                                                << "x-scheme-handler/http=stand-in-browser.desktop\n";
}

// A stand-in web browser: the desktop's handler of https links writes the
// address it was given into `out`.
void install_browser(const std::string& home, const std::string& out) {
  install_link_handler(home, "sh -c 'printf %s \"$1\" > " + out + "' sh %u");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(Program, StartsOnceShowsItselfToASecondLaunchAndEndsOnTerminate) {
  Session session;
  ASSERT_TRUE(session.ready());
  Process first(QUILLET_COMPANION_PATH, kTiming);
  ASSERT_TRUE(first.wait_for_line("timing: launch setup done", 60s)) << "no \"setup done\"";

  // The session restore runs as a task beside the setup: its mark comes after
  // "start" at any place; the others come in the order of the setup.
  EXPECT_TRUE(first.wait_for_line("timing: launch session restored", 30s));
  std::vector<std::string> marks;
  for (const auto& line : first.lines())
    if (line.starts_with("timing: launch ") && line.find("session restored") == std::string::npos)
      marks.push_back(line.substr(15, line.rfind(" +") - 15));
  EXPECT_EQ(marks, (std::vector<std::string>{"start", "tray built", "popover built", "setup done"}));
  EXPECT_EQ(first.lines().front(), "timing: launch start +0 ms");

  // The data and cache folders exist and are private, WebKit's folders too.
  for (const char* folder : {"/data/app.quillet.companion", "/data/app.quillet.companion/web",
                             "/cache/app.quillet.companion", "/cache/app.quillet.companion/web"}) {
    struct stat st {};
    ASSERT_EQ(::stat((session.home() + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }

  // The popover is built hidden; a second launch ends at once and shows it.
  EXPECT_FALSE(window_viewable("Quillet"));
  Process second(QUILLET_COMPANION_PATH, kTiming);
  auto second_exit = second.wait_exit(5s);
  ASSERT_TRUE(second_exit) << "the second launch did not end";
  EXPECT_EQ(*second_exit, 0);
  EXPECT_FALSE(second.wait_for_line("setup done", 0ms));
  EXPECT_TRUE(eventually([] { return window_viewable("Quillet"); }, 10s)) << "the popover was not shown";

  // The first is still running; SIGTERM ends it with 0.
  EXPECT_FALSE(first.wait_exit(0ms));
  ::kill(first.pid(), SIGTERM);
  auto first_exit = first.wait_exit(20s);
  ASSERT_TRUE(first_exit);
  EXPECT_EQ(*first_exit, 0);
}

TEST(Program, SessionEndAndInterruptAreTerminateRequestsToo) {
  for (int signal : {SIGHUP, SIGINT}) {
    Session session;
    ASSERT_TRUE(session.ready());
    Process program(QUILLET_COMPANION_PATH, kTiming);
    ASSERT_TRUE(program.wait_for_line("setup done", 60s));
    ::kill(program.pid(), signal);
    auto code = program.wait_exit(20s);
    ASSERT_TRUE(code) << signal;
    EXPECT_EQ(*code, 0) << signal;
  }
}

TEST(Program, ADataFolderThatCannotBeMadeStopsSetup) {
  Session session;
  ASSERT_TRUE(session.ready());
  const std::string blocked = session.home() + "/blocked";
  std::FILE* file = std::fopen(blocked.c_str(), "w");
  std::fclose(file);
  Process program(QUILLET_COMPANION_PATH, {{"XDG_DATA_HOME", blocked}});
  auto code = program.wait_exit(60s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_TRUE(program.wait_for_line("Failed to setup app: cannot create " + blocked, 5s));
}

TEST(Program, TrayMenuItemsAct) {
  Session session;
  ASSERT_TRUE(session.ready());
  const std::string opened = session.home() + "/opened";
  install_browser(session.home(), opened);
  StatusWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  Process program(QUILLET_COMPANION_PATH, kTiming);
  ASSERT_TRUE(program.wait_for_line("timing: launch setup done", 60s));
  ASSERT_TRUE(eventually([&] { return !watcher.items().empty(); }, 10s)) << "the tray item did not register";
  const std::string item = watcher.items().front();
  auto activate = [&] {
    auto reply = watcher.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                              g_variant_new("(ii)", 400, 10));
    if (reply) g_variant_unref(*reply);
  };

  // Signed out, "New Note" and "Record Meeting" show the popover to sign in.
  for (const char* label : {"New Note", "Record Meeting"}) {
    ASSERT_FALSE(window_viewable("Quillet")) << label;
    ASSERT_TRUE(watcher.click(item, label)) << label;
    EXPECT_TRUE(eventually([] { return window_viewable("Quillet"); }, 10s)) << label;
    // Once the popover has the focus a click on the icon hides it (a click
    // before the focus arrived shows it again).
    bool hidden = false;
    for (int click = 0; click < 5 && !hidden; ++click) {
      activate();
      hidden = eventually([] { return !window_viewable("Quillet"); }, 2s);
    }
    EXPECT_TRUE(hidden) << label;
  }

  ASSERT_TRUE(watcher.click(item, "Settings…"));
  EXPECT_TRUE(eventually([] { return window_viewable("Settings"); }, 10s));

  ASSERT_TRUE(watcher.click(item, "Open in Browser"));
  EXPECT_TRUE(eventually([&] { return !read_file(opened).empty(); }, 10s));
  EXPECT_TRUE(read_file(opened).starts_with("https://")) << read_file(opened);

  // A picture of the menu over the signed-out popover, for people to look at
  // in screenshots/tray/ of the test's folder.
  activate();
  ASSERT_TRUE(eventually([] { return window_viewable("Quillet"); }, 10s));
  auto menu = watcher.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                           g_variant_new("(ii)", 400, 10));
  ASSERT_TRUE(menu);
  g_variant_unref(*menu);
  eventually([] { return false; }, 1500ms);  // the page paints and the menu opens
  std::filesystem::create_directories("screenshots/tray");
  EXPECT_TRUE(save_screen("screenshots/tray/program-menu-and-popover.png"));

  ASSERT_TRUE(watcher.click(item, "Quit Quillet"));
  auto code = program.wait_exit(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// With no browser that can be started, "Open in Browser" says so in a notice
// instead of doing nothing.
TEST(Program, OpenInBrowserWithoutABrowserSaysSo) {
  Session session;
  ASSERT_TRUE(session.ready());
  install_link_handler(session.home(), "quillet-test-no-such-browser %u");
  quillet::test::NotificationServer notifications;
  ASSERT_TRUE(notifications.ready());
  StatusWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  Process program(QUILLET_COMPANION_PATH, kTiming);
  ASSERT_TRUE(program.wait_for_line("timing: launch setup done", 60s));
  ASSERT_TRUE(eventually([&] { return !watcher.items().empty(); }, 10s)) << "the tray item did not register";
  ASSERT_TRUE(watcher.click(watcher.items().front(), "Open in Browser"));
  const std::string notice = "notify Quillet replaces 0: Quillet / " +
                             std::string(quillet::words::for_language("en").no_browser) +
                             " [default|] entry app.quillet.companion";
  EXPECT_TRUE(eventually(
      [&] {
        auto calls = notifications.calls();
        return std::find(calls.begin(), calls.end(), notice) != calls.end();
      },
      10s))
      << ::testing::PrintToString(notifications.calls());
}

TEST(Program, TheMainHotkeyTogglesThePopover) {
  Session session;
  ASSERT_TRUE(session.ready());
  Process program(QUILLET_COMPANION_PATH, kTiming);
  ASSERT_TRUE(program.wait_for_line("timing: launch setup done", 60s));
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  const std::vector<std::string> main_hotkey = {"Alt_L", "Shift_L", "space"};
  keyboard.tap(main_hotkey);
  EXPECT_TRUE(eventually([] { return window_viewable("Quillet"); }, 10s)) << "the hotkey did not show the popover";
  // Once shown and focused the hotkey hides it (a press before the focus arrived shows it again).
  bool hidden = false;
  for (int press = 0; press < 5 && !hidden; ++press) {
    keyboard.tap(main_hotkey);
    hidden = eventually([] { return !window_viewable("Quillet"); }, 2s);
  }
  EXPECT_TRUE(hidden) << "the hotkey did not hide the popover";
}

// Under a window manager that keeps windows from stealing the focus, the
// popover shown by the main hotkey or by a second launch gets the keyboard
// (Escape typed next reaches its page and hides it, the next press hides it),
// and a hotkey whose modifiers were let go before its key fires again.
TEST(Program, UnderAWindowManagerThePopoverTakesTheFocusAndTheHotkeyFiresEveryTime) {
  Session session;
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.start_window_manager()) << "openbox did not start";
  Process program(QUILLET_COMPANION_PATH, kTiming);
  ASSERT_TRUE(program.wait_for_line("timing: launch setup done", 60s));
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  const auto popover_shown = [] {
    const auto titles = managed_window_titles();
    return std::find(titles.begin(), titles.end(), "Quillet") != titles.end();
  };
  const auto popover_active = [] { return focused_window_title() == "Quillet"; };

  const std::vector<std::string> main_hotkey = {"Alt_L", "Shift_L", "space"};
  for (int round = 0; round < 3; ++round) {
    // The way many people let go of a combination: the modifiers first.
    keyboard.press(main_hotkey);
    keyboard.release({"space", "Shift_L", "Alt_L"});
    ASSERT_TRUE(eventually(popover_active, 10s)) << "round " << round << ": the popover did not get the focus; active: \"" << focused_window_title()
        << "\", shown: " << ::testing::PrintToString(managed_window_titles()) << "\n"
        << ::testing::PrintToString(program.lines());
    keyboard.tap(main_hotkey);
    ASSERT_TRUE(eventually([&] { return !popover_shown(); }, 5s)) << "round " << round << ": one press did not hide it";
  }

  Process second(QUILLET_COMPANION_PATH);
  ASSERT_EQ(second.wait_exit(10s), 0);
  ASSERT_TRUE(eventually(popover_active, 10s)) << "the second launch's popover did not get the focus";
  // Escape goes to the page, which hides the popover (a busy machine may
  // still be handing the focus to the page itself).
  bool hidden = false;
  for (int press = 0; press < 5 && !hidden; ++press) {
    keyboard.tap({"Escape"});
    hidden = eventually([&] { return !popover_shown(); }, 2s);
  }
  EXPECT_TRUE(hidden) << "Escape did not reach the popover";
}

// Under a dark GTK theme chosen by the environment, as a user may run the
// program, the windows stand on a dark ground, so that the menu bar's light
// text stays readable; with German chosen the settings window is titled in it.
TEST(Program, UnderADarkThemeTheMenuBarIsDarkAndSettingsIsTitledInTheInterfaceLanguage) {
  Session session;
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.start_window_manager()) << "openbox did not start";
  StatusWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  const std::string data = session.home() + "/data/app.quillet.companion";
  std::filesystem::create_directories(data);
  std::ofstream(data + "/settings.json") << R"({"uiLanguage": "de"})";
  Process program(QUILLET_COMPANION_PATH, {{"GTK_THEME", "Adwaita:dark"}, {"QUILLET_COMPANION_TIMING", "1"}});
  ASSERT_TRUE(program.wait_for_line("timing: launch setup done", 60s));
  ASSERT_TRUE(eventually([&] { return !watcher.items().empty(); }, 10s)) << "the tray item did not register";
  ASSERT_TRUE(watcher.click(watcher.items().front(), "Einstellungen …"));
  // The window is black until it first paints; then the bar's ground shows.
  const auto band = [] { return top_rows_luminance("Einstellungen", 20).value_or(0); };
  EXPECT_TRUE(eventually([&] { return band() > 0.02 && band() < 0.4; }, 10s))
      << "the menu bar's ground has a luminance of " << band();
  // A picture for people to look at, in screenshots/program/ of the test's folder.
  std::filesystem::create_directories("screenshots/program");
  EXPECT_TRUE(save_screen("screenshots/program/settings-on-a-dark-theme.png"));
}

// Without a compositing manager a window that was covered is painted again
// as soon as it is uncovered, not only once it has the focus back.
TEST(Program, AnUncoveredWindowIsPaintedAgainAtOnce) {
  Session session;
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.start_window_manager()) << "openbox did not start";
  // Web views as a user's program makes them (the other tests draw them uncomposited).
  Process program(QUILLET_COMPANION_PATH, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}, {"QUILLET_COMPANION_TIMING", "1"}});
  ASSERT_TRUE(program.wait_for_line("timing: launch setup done", 60s));
  Process second(QUILLET_COMPANION_PATH);
  ASSERT_EQ(second.wait_exit(10s), 0);
  // The sign-in form in the popover's top rows, once painted and steady.
  const auto top = [] { return top_rows_luminance("Quillet", 260).value_or(0); };
  double painted = 0;
  ASSERT_TRUE(eventually([&] {
    const double before = top();
    eventually([] { return false; }, 300ms);
    painted = top();
    return painted > 0.5 && std::abs(painted - before) < 1e-4;
  }, 15s)) << "the popover did not paint";

  cover_screen_for(500ms);
  // The field's focus ring may come and go with the focus (some 0.004); a
  // blank rectangle loses the form's text and its button (well over 0.01).
  EXPECT_TRUE(eventually([&] { return std::abs(top() - painted) < 0.008; }, 3s))
      << "the uncovered popover reads " << top() << " where it read " << painted;
}
