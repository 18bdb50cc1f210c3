// The account as a user meets it in the real program, driven through
// WebKitWebDriver against the stand-in server: a session the server stopped
// taking asks for the sign-in again and keeps the edit made meanwhile;
// signing out closes the windows of the account; the status line and the
// workspace switch say what happened in words.
#include "support/client.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Opens the note of that title from the popover's list and answers its
// window's handle, or "" when it did not show.
std::string open_note(WebDriver& driver, const std::string& title) {
  if (!page_until(driver, "[...document.querySelectorAll('.row .title')].some((t) => t.textContent === " +
                              json(title).dump() + ")", 40s))
    return "";
  driver.run_async("[...document.querySelectorAll('.row')].find((r) => r.querySelector('.title')?.textContent === " +
                   json(title).dump() + ").click(); done(true);");
  return switch_to_window(driver, "note.html", "document.querySelector('.note-title')?.value === " + json(title).dump());
}

// The program started against its server with one note, "Road map", signed
// in, and that note open in its window; the window's handle, or "".
std::string signed_in_with_a_note(ProgramRun& run, const std::string& email) {
  seed_notes(run.server, email, json::array({{{"title", "Road map"}, {"text", "Ship the pages"}}}));
  if (!run.start() || !sign_in(run.driver, run.server, email)) return "";
  return open_note(run.driver, "Road map");
}

const std::string kEnded = "document.body.innerText.includes('Your session has ended. Sign in again')";

}  // namespace

TEST(ClientAccount, ARefusedSessionAsksForTheSignInKeepsTheEditAndSignOutClosesTheWindows) {
  ProgramRun run;
  auto& server = run.server;
  auto& driver = run.driver;
  const std::string email = "ada@example.com";
  std::string note = signed_in_with_a_note(run, email);
  ASSERT_FALSE(note.empty()) << driver.last_error() << page_text(driver);

  // The server stops taking the token; the edit's push meets it. The note's
  // window closes and the popover asks for the sign-in, saying why.
  server.call("POST", "/__control/revoke", json{{"email", email}}.dump());
  type(driver, ".note-text", "Ship the pages later");
  EXPECT_TRUE(window_gone(driver, note));
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  EXPECT_TRUE(page_until(driver, "document.querySelector('input[type=email]') && " + kEnded, 30s))
      << page_text(driver);
  EXPECT_FALSE(page_value(driver, "document.body.innerText.includes('Offline')").get<bool>());

  // Signed in again, the edit kept on this computer reaches the server.
  ASSERT_TRUE(sign_in(driver, server, email));
  EXPECT_TRUE(WebDriver::eventually([&] {
    return server_note(server.library({{"email", email}}), "Road map").value("text", "") == "Ship the pages later";
  }, 40s));

  // Signing out closes the account's windows; the sign-in then has no word of
  // an ended session.
  note = open_note(driver, "Road map");
  ASSERT_FALSE(note.empty()) << page_text(driver);
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  ASSERT_TRUE(click(driver, "button[aria-label=\"Sign out\"]"));
  EXPECT_TRUE(window_gone(driver, note));
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  EXPECT_TRUE(page_until(driver, "document.querySelector('input[type=email]')", 20s)) << page_text(driver);
  EXPECT_FALSE(page_value(driver, kEnded).get<bool>());
}

TEST(ClientAccount, TheStatusAndTheWorkspaceSwitchSayWhatHappenedInWords) {
  ProgramRun run;
  auto& server = run.server;
  auto& driver = run.driver;
  ASSERT_FALSE(signed_in_with_a_note(run, "ada@example.com").empty()) << driver.last_error() << page_text(driver);

  // A push answered with a conflict, the server up: the status says so, not
  // "Offline", and the change goes through on a later pass.
  server.add_push_verdict({{"verdict", "conflict"}});
  type(driver, ".note-text", "Ship the pages twice");
  ASSERT_TRUE(switch_to_page(driver, "popover.html"));
  EXPECT_TRUE(page_until(driver, "document.body.innerText.includes('A change met a newer version on the server')", 20s))
      << page_text(driver);
  EXPECT_FALSE(page_value(driver, "document.body.innerText.includes('Offline')").get<bool>());

  // A workspace id that is not one is refused, in words, and never listed.
  driver.run_async("const s = document.querySelector('select.workspace'); s.value = '\\u0000add';"
                   "s.dispatchEvent(new Event('change', {bubbles: true})); done(true);");
  ASSERT_TRUE(page_until(driver, "document.querySelector('input[name=ws]')", 10s));
  type(driver, "input[name=ws]", "not-a-workspace", true);
  EXPECT_TRUE(page_until(driver, "document.body.innerText.includes('A workspace id has 24 characters')", 10s))
      << page_text(driver);
  EXPECT_FALSE(page_value(driver, "[...document.querySelectorAll('select.workspace option')]"
                                  ".some((o) => o.value === 'not-a-workspace')").get<bool>());
  EXPECT_FALSE(page_value(driver, "(localStorage.getItem('quillet.workspaces') || '').includes('not-a-workspace')")
                   .get<bool>());
}
