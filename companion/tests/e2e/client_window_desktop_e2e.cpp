// The real program's note window on a desktop with a window manager
// (openbox): kept on top, it stands above other windows on every desktop,
// and a paste asked for by the page lands in the focused note.
#include "support/client.h"
#include "support/page.h"
#include "support/session.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace quillet::e2e;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

bool has(const std::vector<std::string>& states, const std::string& state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// The page's call of a command, answered as {"ok": value} or {"err": error}.
Json call(WebDriver& driver, const std::string& command, const std::string& args) {
  return driver.run_async("window.__QUILLET__.invoke('" + command + "', " + args +
                          ").then((v) => done({ok: v}), (e) => done({err: e}));");
}

}  // namespace

TEST(ClientWindowDesktop, APinnedNoteStaysAboveOnEveryDesktopAndAPasteLandsInTheFocusedNote) {
  ProgramRun run;
  ASSERT_TRUE(run.session.start_window_manager()) << "openbox did not start";
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  seed_notes(run.server, email, Json::array({{{"title", "Road map"}, {"text", "Ship the pages"}}}));
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(sign_in(driver, run.server, email));
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 1", 40s)) << page_text(driver);
  ASSERT_TRUE(click(driver, ".row"));
  ASSERT_TRUE(switch_to_page(driver, "note.html"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.note-title')?.value === 'Road map'", 20s));
  ASSERT_TRUE(page_until(driver, "document.title.startsWith('Road map')", 20s));
  const std::string title = page_value(driver, "document.title").get<std::string>();

  EXPECT_EQ(call(driver, "window_pin", "{pinned: true}"), (Json{{"ok", true}}));
  EXPECT_TRUE(WebDriver::eventually([&] {
    auto states = window_states(title);
    return has(states, "_NET_WM_STATE_ABOVE") && (has(states, "_NET_WM_STATE_STICKY") || has(states, kEveryDesktop));
  }, 10s)) << title;

  // The clipboard belongs to this test, which answers for it while it waits.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), " and the docs", -1);
  ASSERT_TRUE(WebDriver::eventually([&] { return focused_window_title() == title; }, 10s)) << focused_window_title();
  // The caret at the end of the note's text.
  driver.run_async("const f = document.querySelector('.note-text'); f.focus();"
                   "const end = document.createRange(); end.selectNodeContents(f); end.collapse(false);"
                   "getSelection().removeAllRanges(); getSelection().addRange(end); done(true);");
  // The page is not kept waiting for the answer: its paste asks this test
  // for the clipboard, which it serves only between the driver's calls.
  driver.run_async("window.pasted = null; window.__QUILLET__.invoke('paste_into_focus', {})"
                   ".then((v) => { window.pasted = {ok: v}; }, (e) => { window.pasted = {err: e}; }); done(true);");
  EXPECT_TRUE(WebDriver::eventually([&] {
    spin_until([] { return false; }, 100ms);
    return page_value(driver, "document.querySelector('.note-text').value") == "Ship the pages and the docs";
  }, 20s)) << page_value(driver, "document.querySelector('.note-text').value");
  EXPECT_EQ(page_value(driver, "window.pasted"), (Json{{"ok", nullptr}}));
}
