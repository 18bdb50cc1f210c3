// The web client in the real program, driven through WebKitWebDriver against
// the stand-in server: signing in with the e-mailed code, the server's notes
// in the popover after the first download, search narrowing the list, a tag's
// window listing its notes, an edit in a note window and a note written in a
// compose window reaching the server, and compose windows closing themselves.
#include "support/client.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillet;
using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Switches to the shown window of `page` (the pool keeps hidden spares of
// the same page) and answers its handle, or "" when none shows.
std::string switch_to_shown(WebDriver& driver, const std::string& page) {
  return switch_to_window(driver, page, "document.visibilityState === 'visible'");
}

// Waits until the window `handle` is gone, then goes back to the popover.
bool window_closed(WebDriver& driver, const std::string& handle) {
  const bool closed = window_gone(driver, handle);
  return switch_to_page(driver, "popover.html") && closed;
}

}  // namespace

TEST(Client, SignsInListsSearchesOpensTagsAndItsEditsAndNewNotesReachTheServer) {
  ProgramRun run;
  auto& server = run.server;
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  seed_notes(server, email, json::array({{{"title", "Road map"}, {"text", "Ship the pages"}, {"tags", {"work"}}},
                                         {{"title", "Standup"}, {"text", "Blocked on review"}, {"tags", {"work"}}},
                                         {{"title", "Groceries"}, {"text", "milk, eggs"}}}));

  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_EQ(driver.url(), "quillet://app/popover.html");

  ASSERT_TRUE(sign_in(driver, server, email));

  // After the first download the popover lists the server's notes.
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 3", 40s))
      << page_text(driver);
  type(driver, "input.search", "road");
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 1 && "
                                 "document.querySelector('.row .title').textContent === 'Road map'", 20s));

  // The tag's window lists the notes of that tag, and only those.
  type(driver, "input.search", "");
  const std::string work_chip = "[...document.querySelectorAll('.chip')].find((c) => c.textContent.startsWith('#work'))";
  ASSERT_TRUE(page_until(driver, work_chip, 20s)) << page_text(driver);
  driver.run_async(work_chip + ".click(); done(true);");
  ASSERT_TRUE(page_until(driver, "document.querySelector('.filter .icon-btn')", 20s));
  ASSERT_TRUE(click(driver, ".filter .icon-btn"));
  ASSERT_TRUE(switch_to_page(driver, "topic.html?tag=work"));
  EXPECT_TRUE(page_until(driver, "[...document.querySelectorAll('.list .row .title')].map((t) => t.textContent).sort()"
                                 ".join('|') === 'Road map|Standup'", 20s))
      << page_text(driver);
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));

  // The note opens in its own window; an edit there is pushed to the server.
  type(driver, "input.search", "road");
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 1", 20s));
  ASSERT_TRUE(click(driver, ".row"));
  ASSERT_TRUE(switch_to_page(driver, "note.html"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.note-title')?.value === 'Road map'", 20s));
  type(driver, ".note-text", "Ship the pages on Friday");
  EXPECT_TRUE(WebDriver::eventually([&] {
    return server_note(server.library({{"email", email}}), "Road map").value("text", "") == "Ship the pages on Friday";
  }, 40s));

  // New note: the popover's button opens compose; saving creates the note on
  // the server and closes the compose window.
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  ASSERT_TRUE(click(driver, "button[aria-label=\"New Note\"]"));
  std::string compose = switch_to_shown(driver, "compose.html");
  ASSERT_FALSE(compose.empty());
  ASSERT_TRUE(page_until(driver, "document.querySelector('.compose-text')", 20s));
  type(driver, ".compose-title", "Call notes");
  type(driver, ".compose-text", "Ask about the budget");
  ASSERT_TRUE(click(driver, ".compose .btn.primary"));
  EXPECT_TRUE(WebDriver::eventually([&] {
    return server_note(server.library({{"email", email}}), "Call notes").value("text", "") == "Ask about the budget";
  }, 40s));
  EXPECT_TRUE(window_closed(driver, compose));

  // Cancel closes the compose window too, and nothing reaches the server.
  ASSERT_TRUE(click(driver, "button[aria-label=\"New Note\"]"));
  compose = switch_to_shown(driver, "compose.html");
  ASSERT_FALSE(compose.empty());
  ASSERT_TRUE(page_until(driver, "document.querySelector('.compose-text')", 20s));
  type(driver, ".compose-title", "Dropped");
  ASSERT_TRUE(page_until(driver, "document.querySelector('.compose .btn:not(.primary)')", 20s)) << page_text(driver);
  ASSERT_TRUE(click_closing(driver, ".compose .btn:not(.primary)"));
  EXPECT_TRUE(window_closed(driver, compose));
  EXPECT_EQ(server_note(server.library({{"email", email}}), "Dropped"), json::object());
}
