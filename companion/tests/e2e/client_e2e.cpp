// The web client in the real program, driven through WebKitWebDriver against
// the stand-in server: signing in with the e-mailed code, the server's notes
// in the popover after the first download, search narrowing the list, an
// edit in a note window and a note written in a compose window reaching the
// server.
#include "support/client.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(Client, SignsInListsSearchesAndItsEditsAndNewNotesReachTheServer) {
  ProgramRun run;
  auto& server = run.server;
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  seed_notes(server, email, json::array({{{"title", "Road map"}, {"text", "Ship the pages"}, {"tags", {"work"}}},
                                         {{"title", "Groceries"}, {"text", "milk, eggs"}}}));

  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_EQ(driver.url(), "quillet://app/popover.html");

  ASSERT_TRUE(sign_in(driver, server, email));

  // After the first download the popover lists the server's notes.
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 2", 40s))
      << page_text(driver);
  type(driver, "input.search", "road");
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 1 && "
                                 "document.querySelector('.row .title').textContent === 'Road map'", 20s));

  // The note opens in its own window; an edit there is pushed to the server.
  driver.run_async("document.querySelector('.row').click(); done(true);");
  ASSERT_TRUE(switch_to_page(driver, "note.html"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.note-title')?.value === 'Road map'", 20s));
  type(driver, "textarea.note-text", "Ship the pages on Friday");
  EXPECT_TRUE(e2e::WebDriver::eventually([&] {
    return server_note(server.library({{"email", email}}), "Road map").value("text", "") == "Ship the pages on Friday";
  }, 40s));

  // New note: the popover's button opens compose; saving creates the note on the server.
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  driver.run_async("document.querySelector('button[aria-label=\"New Note\"]').click(); done(true);");
  ASSERT_TRUE(switch_to_page(driver, "compose.html"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.compose-text')", 20s));
  type(driver, ".compose-title", "Call notes");
  type(driver, ".compose-text", "Ask about the budget");
  driver.run_async("document.querySelector('.compose .btn.primary').click(); done(true);");
  EXPECT_TRUE(e2e::WebDriver::eventually([&] {
    return server_note(server.library({{"email", email}}), "Call notes").value("text", "") == "Ask about the budget";
  }, 40s));
}
