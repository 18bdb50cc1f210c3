// The real program driven through WebKitWebDriver under a private X server
// and session bus, against the stand-in server: a page of the program
// invokes a command and the window it asks for opens.
#include "support/session.h"
#include "support/webdriver.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillet;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(WebDriverRoad, APageOfTheProgramOpensAWindowThroughTheBridge) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  quillet::testing::TestServer server;
  e2e::WebDriver driver({{"QUILLET_AUTOMATION", "1"}, {"QUILLET_BASE_URL", server.base_url()}});
  ASSERT_TRUE(driver.ready());
  ASSERT_TRUE(driver.start(QUILLET_COMPANION_PATH)) << driver.last_error();

  // The driver's first window is the popover.
  EXPECT_EQ(driver.url(), "quillet://app/popover.html");
  EXPECT_EQ(driver.run_async("window.__QUILLET__.invoke('open_settings_window').then("
                             "(v) => done({ ok: v }), (e) => done({ err: e }));"),
            (json{{"ok", nullptr}}));

  std::vector<std::string> handles;
  ASSERT_TRUE(e2e::WebDriver::eventually([&] { return (handles = driver.window_handles()).size() == 2; }, 10s));
  std::vector<std::string> urls;
  for (const auto& handle : handles) {
    driver.switch_to(handle);
    urls.push_back(driver.url());
  }
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"quillet://app/popover.html", "quillet://app/settings.html"}));
}

// The popover of the real program cannot be sent to a blank page: it stays on
// its own page and its bridge still answers.
TEST(WebDriverRoad, ThePopoverStaysOnItsPageWhateverItsScriptAsks) {
  e2e::Session session;
  ASSERT_TRUE(session.ready());
  quillet::testing::TestServer server;
  e2e::WebDriver driver({{"QUILLET_AUTOMATION", "1"}, {"QUILLET_BASE_URL", server.base_url()}});
  ASSERT_TRUE(driver.ready());
  ASSERT_TRUE(driver.start(QUILLET_COMPANION_PATH)) << driver.last_error();
  ASSERT_EQ(driver.url(), "quillet://app/popover.html");

  for (const char* away : {"about:blank", "about:srcdoc", "data:text/html,x", "https://elsewhere.example.org/"}) {
    driver.run_async(std::string("window.location.href = ") + json(away).dump() + "; done(true);");
    e2e::WebDriver::eventually([] { return false; }, 700ms);
    EXPECT_EQ(driver.url(), "quillet://app/popover.html") << away;
    EXPECT_EQ(driver.run_async("window.__QUILLET__.invoke('timing_enabled').then("
                               "(v) => done({ ok: v }), (e) => done({ err: e }));"),
              (json{{"ok", false}}))
        << away;
  }
}
