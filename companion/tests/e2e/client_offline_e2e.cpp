// The web client in the real program while the server is away, driven
// through WebKitWebDriver: after the first download the stand-in server goes
// down; the popover still lists and searches the notes and a note still opens,
// both from the library on this computer; an edit made meanwhile is kept, the
// popover says so, and the edit reaches the server once it is back.
#include "support/client.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(ClientOffline, NotesListAndOpenWhileTheServerIsAwayAndAnEditReachesItOnItsReturn) {
  ProgramRun run;
  auto& server = run.server;
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  seed_notes(server, email, json::array({{{"title", "Road map"}, {"text", "Ship the pages"}},
                                         {{"title", "Groceries"}, {"text", "milk, eggs"}}}));

  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(sign_in(driver, server, email));
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 2", 40s))
      << page_text(driver);

  server.go_away();

  // The list still narrows as the user types, and the note opens with its text.
  type(driver, "input.search", "road");
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 1 && "
                                 "document.querySelector('.row .title').textContent === 'Road map'", 20s))
      << page_text(driver);
  ASSERT_TRUE(click(driver, ".row"));
  ASSERT_TRUE(switch_to_page(driver, "note.html"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.note-title')?.value === 'Road map' && "
                                 "document.querySelector('.note-text')?.value === 'Ship the pages'", 20s))
      << page_text(driver);

  // An edit made offline is kept on this computer, and the popover says so.
  type(driver, ".note-text", "Ship the pages offline");
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  const std::string offline_banner =
      "document.body.innerText.includes('Offline: changes are kept and sent later')";
  EXPECT_TRUE(page_until(driver, offline_banner, 20s)) << page_text(driver);

  // Back again: the edit reaches the server and the popover no longer says offline.
  server.come_back();
  EXPECT_TRUE(WebDriver::eventually([&] {
    return server_note(server.library({{"email", email}}), "Road map").value("text", "") == "Ship the pages offline";
  }, 40s));
  EXPECT_TRUE(page_until(driver, "!(" + offline_banner + ")", 20s))
      << page_text(driver);
}
