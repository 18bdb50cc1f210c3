#include "support/client.h"

#include <algorithm>

namespace quillet::e2e {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// emplace keeps a key the caller already set, so a given QUILLET_BASE_URL or QUILLET_AUTOMATION
// wins over these.
std::map<std::string, std::string> with_server(std::map<std::string, std::string> environment,
                                               const testing::TestServer& server) {
  environment.emplace("QUILLET_AUTOMATION", "1");
  environment.emplace("QUILLET_BASE_URL", server.base_url());
  return environment;
}

}  // namespace

// Members are built in declaration order, so server already exists when driver reads its base_url
// here.
ProgramRun::ProgramRun(std::map<std::string, std::string> environment, Screens screens)
    : session(screens), driver(with_server(std::move(environment), server)) {}

bool ProgramRun::start() {
  return session.ready() && driver.ready() && driver.start(QUILLET_COMPANION_PATH);
}

// wait_exit gives no value on a timeout, which compares unequal to 0 just as a non-zero exit code
// does.
bool ProgramRun::show_popover() {
  Process second(QUILLET_COMPANION_PATH);
  return second.wait_exit(10s) == 0;
}

bool page_until(WebDriver& driver, const std::string& expression, std::chrono::milliseconds limit) {
  // The !!( ) turns any page value into a boolean; anything but true, an error included, keeps the
  // wait going.
  return WebDriver::eventually([&] { return driver.run_async("done(!!(" + expression + "));") == json(true); }, limit);
}

json page_value(WebDriver& driver, const std::string& expression) {
  return driver.run_async("done(" + expression + ");");
}

void type(WebDriver& driver, const std::string& selector, const std::string& text, bool submit) {
  // The JSON dumps quote the selector and text as script strings; the bubbling input event lets
  // the page's listeners see the new value, and requestSubmit goes through the form's own submit
  // handling.
  driver.run_async("const f = document.querySelector(" + json(selector).dump() + "); f.focus(); f.value = " +
                   json(text).dump() + "; f.dispatchEvent(new Event('input', {bubbles: true}));" +
                   (submit ? "f.form.requestSubmit();" : "") + "done(true);");
}

bool click(WebDriver& driver, const std::string& selector) {
  return driver.run_async("const e = document.querySelector(" + json(selector).dump() +
                          "); if (e) e.click(); done(!!e);") == json(true);
}

bool click_closing(WebDriver& driver, const std::string& selector) {
  return driver.run_async("const e = document.querySelector(" + json(selector).dump() +
                          "); if (e) setTimeout(() => e.click(), 0); done(!!e);") == json(true);
}

bool click_button(WebDriver& driver, const std::string& scope, const std::string& text) {
  return driver.run_async("const b = [...document.querySelectorAll(" + json(scope + " button").dump() +
                          ")].find((b) => b.textContent.trim() === " + json(text).dump() +
                          "); if (b) b.click(); done(!!b);") == json(true);
}

bool switch_to_page(WebDriver& driver, const std::string& page) {
  return WebDriver::eventually([&] {
    for (const auto& handle : driver.window_handles()) {
      driver.switch_to(handle);
      if (driver.url().starts_with("quillet://app/" + page)) return true;
    }
    return false;
  }, 20s);
}

std::string switch_to_window(WebDriver& driver, const std::string& page, const std::string& holds) {
  std::string found;
  WebDriver::eventually([&] {
    for (const auto& handle : driver.window_handles()) {
      driver.switch_to(handle);
      // The loop keeps the last matching handle but ends on whichever window came last, hence the
      // switch back below: with handles A (matching) then B, it ends on B and returns to A.
      if (driver.url().starts_with("quillet://app/" + page) && page_value(driver, "!!(" + holds + ")") == json(true))
        found = handle;
    }
    return !found.empty();
  }, 20s);
  if (!found.empty()) driver.switch_to(found);
  return found;
}

bool window_gone(WebDriver& driver, const std::string& handle) {
  return WebDriver::eventually([&] {
    const auto handles = driver.window_handles();
    return std::find(handles.begin(), handles.end(), handle) == handles.end();
  }, 20s);
}

// dump keeps the text JSON-quoted, escapes included.
std::string page_text(WebDriver& driver) { return driver.run_async("done(document.body.innerText);").dump(); }

bool sign_in(WebDriver& driver, testing::TestServer& server, const std::string& email) {
  if (!page_until(driver, "document.querySelector('input[type=email]')", 20s)) return false;
  type(driver, "input[type=email]", email, true);
  // The code field takes the keyboard by itself once it is ready.
  if (!page_until(driver, "document.activeElement === document.querySelector('input[name=code]:enabled')", 20s)) return false;
  // The code is fetched only once the code field has the focus; the function returns after
  // submitting it, not after the sign-in completes.
  const std::string code = server.call("GET", "/__control/code?email=" + email)["code"];
  type(driver, "input[name=code]", code, true);
  return true;
}

void seed_notes(testing::TestServer& server, const std::string& email, json notes) {
  const json stamp = "2026-01-05T09:00:00Z";
  // update overwrites any stamps the caller gave, so each note carries this one fixed time.
  for (json& note : notes) note.update({{"createdAt", stamp}, {"updatedAt", stamp}, {"activityAt", stamp}});
  server.call("POST", "/__control/notes", json{{"email", email}, {"notes", std::move(notes)}}.dump());
}

json server_note(const json& library, const std::string& title) {
  for (const json& n : library["notes"])
    if (n.value("title", "") == title) return n;
  return json::object();
}

}  // namespace quillet::e2e
