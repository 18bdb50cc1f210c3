// The settings window of the real program, driven through WebKitWebDriver:
// a new main hotkey is saved and registered with the X server in place of
// the old one, and a new interface language relabels the pages and the tray
// menu.
#include "app/directories.h"
#include "support/client.h"
#include "support/keyboard.h"
#include "support/session.h"
#include "support/status_watcher.h"
#include "app/words.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using e2e::click;
using e2e::page_until;
using e2e::switch_to_page;

namespace {

Json saved_settings(const e2e::Session& session) {
  std::ifstream file(session.home() + "/data/" + std::string(directories::kAppId) + "/settings.json");
  return Json::parse(file, nullptr, false);
}

std::vector<std::string> tray_labels(e2e::StatusWatcher& watcher) {
  std::vector<std::string> labels;
  for (const auto& [id, label] : watcher.menu(watcher.items().back())) labels.push_back(label);
  return labels;
}

bool contains(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

TEST(ClientSettings, ANewHotkeyReplacesTheOldAndANewLanguageRelabelsPagesAndTray) {
  e2e::ProgramRun run;  // its desktop session is the one that the watcher and the keyboard join
  auto& driver = run.driver;
  e2e::StatusWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  e2e::Keyboard other;  // another client of the X server
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(e2e::sign_in(driver, run.server, "ada@example.com"));
  ASSERT_TRUE(e2e::spin_until([&] { return !watcher.items().empty(); }, 20s)) << "no tray item";
  ASSERT_TRUE(contains(tray_labels(watcher), "New Note"));
  // The default main hotkey is the program's.
  EXPECT_FALSE(other.grab("space", e2e::kShiftMask | e2e::kAltMask));

  ASSERT_TRUE(page_until(driver, "document.querySelector('button[aria-label^=\"Settings\"]')", 20s)) << e2e::page_text(driver);
  ASSERT_TRUE(click(driver, "button[aria-label^=\"Settings\"]"));
  ASSERT_TRUE(switch_to_page(driver, "settings.html"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.keycap')", 20s));

  // The main hotkey's field records Ctrl+Alt+K.
  ASSERT_TRUE(click(driver, ".keycap"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.keycap.recording')", 10s));
  driver.run_async("window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyK', key: 'k', ctrlKey: true, "
                   "altKey: true, bubbles: true})); done(true);");
  ASSERT_TRUE(page_until(driver, "document.querySelector('.keycap').textContent === 'Ctrl+Alt+K'", 10s))
      << driver.run_async("done(document.querySelector('.hotkey-field').innerText);");
  EXPECT_TRUE(e2e::WebDriver::eventually([&] { return saved_settings(run.session).value("hotkey", "") == "control+alt+KeyK"; }, 10s))
      << saved_settings(run.session).dump();
  EXPECT_FALSE(other.grab("k", e2e::kControlMask | e2e::kAltMask)) << "the new hotkey is not registered";
  EXPECT_TRUE(other.grab("space", e2e::kShiftMask | e2e::kAltMask)) << "the old hotkey is still held";

  // While the "New note" field records, the program's own hotkey typed on
  // the keyboard is heard by the field (its key grab takes no focus away):
  // it is the main hotkey's, so the field says so and records no more.
  e2e::Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  driver.run_async("document.querySelectorAll('.keycap')[1].click(); done(true);");
  ASSERT_TRUE(page_until(driver, "document.querySelector('.keycap.recording')", 10s));
  keyboard.tap({"Control_L", "Alt_L", "k"});
  EXPECT_TRUE(page_until(driver, "!document.querySelector('.keycap.recording') && "
                                 "document.querySelector('.field-error')", 10s))
      << driver.run_async("done(document.querySelector('.settings-body').innerText);");

  // German: the setting is saved, the pages and the tray menu speak it.
  const words::Words& de = words::for_language("de");
  driver.run_async("const s = document.querySelector('select'); s.value = 'de'; "
                   "s.dispatchEvent(new Event('change', {bubbles: true})); done(true);");
  EXPECT_TRUE(e2e::WebDriver::eventually([&] { return saved_settings(run.session).value("uiLanguage", "") == "de"; }, 10s));
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  EXPECT_TRUE(page_until(driver, "document.querySelector('button[aria-label=" + Json(std::string(de.new_note)).dump() + "]')", 10s));
  EXPECT_TRUE(e2e::spin_until([&] {
    const auto labels = tray_labels(watcher);
    return contains(labels, de.new_note) && contains(labels, de.settings);
  }, 10s)) << ::testing::PrintToString(tray_labels(watcher));

  // The recorded hotkey shows or hides the popover, as the old one did. (A
  // press while it shows without the focus brings it forward instead, so a
  // few presses are allowed.)
  const bool shown = e2e::window_viewable("Quillet");
  bool toggled = false;
  for (int press = 0; press < 3 && !toggled; ++press) {
    keyboard.tap({"Control_L", "Alt_L", "k"});
    toggled = e2e::spin_until([&] { return e2e::window_viewable("Quillet") != shown; }, 3s);
  }
  EXPECT_TRUE(toggled) << "the recorded hotkey neither showed nor hid the popover";
}
