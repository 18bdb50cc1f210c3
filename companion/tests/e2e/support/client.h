#pragma once
// The web client in the real program as a user drives it through WebDriver:
// waiting for what a page shows, typing into fields, clicking, finding the
// window of a page, and signing in through the popover.
#include "support/webdriver.h"
#include "test_server.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>

namespace quillet::e2e {

// The real program under WebKitWebDriver, in a desktop session of its own and
// against a stand-in server of its own (`environment` adds to what the
// program is started with), on the monitors `screens` gives.
struct ProgramRun {
  explicit ProgramRun(std::map<std::string, std::string> environment = {}, Screens screens = Screens::one);
  // Starts the program; false when the desktop session or the program did not
  // start (the driver's answer is in driver.last_error()).
  bool start();
  // Shows the popover as a user does who opens the program again: a second
  // launch knocks on the running program and ends. False when it did not end.
  bool show_popover();

  Session session;
  testing::TestServer server;
  WebDriver driver;
};

// Waits until the page expression holds in the driver's current window.
bool page_until(WebDriver& driver, const std::string& expression, std::chrono::milliseconds limit);
// The value of a page expression in the driver's current window.
nlohmann::json page_value(WebDriver& driver, const std::string& expression);
// Types into a field as a user does (the value, then an input event) and,
// when `submit`, sends its form.
void type(WebDriver& driver, const std::string& selector, const std::string& text, bool submit = false);
// Clicks the first element that matches; false when none does.
bool click(WebDriver& driver, const std::string& selector);
// The same for a click that closes its window at once (a Cancel button): the
// click runs just after the script has answered, which a closed window could
// no longer do.
bool click_closing(WebDriver& driver, const std::string& selector);
// Clicks the first button under `scope` whose text is `text`; false when none is.
bool click_button(WebDriver& driver, const std::string& scope, const std::string& text);
// Switches to the window showing `page` ("note.html", ...); false when none does in time.
bool switch_to_page(WebDriver& driver, const std::string& page);
// Switches to a window of `page` whose page expression `holds` is true (the
// pool keeps hidden spares of the same pages) and answers its handle, or ""
// when none does in time.
std::string switch_to_window(WebDriver& driver, const std::string& page, const std::string& holds);
// Waits until the window `handle` is gone; false when it is still there.
bool window_gone(WebDriver& driver, const std::string& handle);
// What the current window's page shows as text, for failure messages.
std::string page_text(WebDriver& driver);
// Signs in through the popover with the code the server e-mailed; false when
// a step did not show in time.
bool sign_in(WebDriver& driver, testing::TestServer& server, const std::string& email);

// Writes notes ({"title", "text", "tags"?}) to the account as another device
// would, all created and changed at one fixed time.
void seed_notes(testing::TestServer& server, const std::string& email, nlohmann::json notes);
// The server's note of that title in `library` (TestServer::library), or an empty object.
nlohmann::json server_note(const nlohmann::json& library, const std::string& title);

}  // namespace quillet::e2e
