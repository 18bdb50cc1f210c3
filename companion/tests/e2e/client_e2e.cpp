// The web client in the real program, driven through WebKitWebDriver against
// the stand-in server: signing in with the e-mailed code, the server's notes
// in the popover after the first download, search narrowing the list, an
// edit in a note window and a note written in a compose window reaching the
// server.
#include "support/session.h"
#include "support/webdriver.h"
#include "test_server.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Waits until the page expression holds in the driver's current window.
bool page_until(e2e::WebDriver& driver, const std::string& expression, std::chrono::milliseconds limit) {
  return e2e::WebDriver::eventually([&] { return driver.run_async("done(!!(" + expression + "));") == json(true); },
                                    limit);
}

// Types into a field as a user does (the value, then an input event) and,
// when `submit`, sends its form.
void type(e2e::WebDriver& driver, const std::string& selector, const std::string& text, bool submit = false) {
  driver.run_async("const f = document.querySelector(" + json(selector).dump() + "); f.focus(); f.value = " +
                   json(text).dump() + "; f.dispatchEvent(new Event('input', {bubbles: true}));" +
                   (submit ? "f.form.requestSubmit();" : "") + "done(true);");
}

// The server's note of that title, or an empty object.
json server_note(const json& library, const std::string& title) {
  for (const json& n : library["notes"])
    if (n.value("title", "") == title) return n;
  return json::object();
}

// Switches to the window showing `page` ("note.html", ...); false when none does.
bool switch_to_page(e2e::WebDriver& driver, const std::string& page) {
  return e2e::WebDriver::eventually([&] {
    for (const auto& handle : driver.window_handles()) {
      driver.switch_to(handle);
      if (driver.url().starts_with("quillet://app/" + page)) return true;
    }
    return false;
  }, 20s);
}

}  // namespace

TEST(Client, SignsInListsSearchesAndItsEditsAndNewNotesReachTheServer) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  quillet::testing::TestServer server;
  const std::string email = "ada@example.com";
  const json stamp = "2026-01-05T09:00:00Z";
  server.call("POST", "/__control/notes",
              json{{"email", email},
                   {"notes", json::array({json{{"title", "Road map"}, {"text", "Ship the pages"}, {"tags", {"work"}},
                                               {"createdAt", stamp}, {"updatedAt", stamp}, {"activityAt", stamp}},
                                          json{{"title", "Groceries"}, {"text", "milk, eggs"}, {"createdAt", stamp},
                                               {"updatedAt", stamp}, {"activityAt", stamp}}})}}
                  .dump());

  e2e::WebDriver driver({{"QUILLET_AUTOMATION", "1"}, {"QUILLET_BASE_URL", server.base_url()}});
  ASSERT_TRUE(driver.ready());
  ASSERT_TRUE(driver.start(QUILLET_COMPANION_PATH)) << driver.last_error();
  ASSERT_EQ(driver.url(), "quillet://app/popover.html");

  ASSERT_TRUE(page_until(driver, "document.querySelector('input[type=email]')", 20s));
  type(driver, "input[type=email]", email, true);
  ASSERT_TRUE(page_until(driver, "document.querySelector('input[name=code]')", 20s));
  const std::string code = server.call("GET", "/__control/code?email=" + email)["code"];
  type(driver, "input[name=code]", code, true);

  // After the first download the popover lists the server's notes.
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 2", 40s))
      << driver.run_async("done(document.body.innerText);");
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
