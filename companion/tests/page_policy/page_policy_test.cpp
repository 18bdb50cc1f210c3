/*
 * These tests pin the rules that pages in the program's windows run under. App addresses are built
 * and recognised by scheme and host. origin_of reduces an http or https address to a lower-cased
 * origin, and content_security_policy uses those origins to name what pages may connect to and
 * frame. decide_navigation sorts an address into a category against the web app's address.
 * navigation_step combines that with how a navigation came about (new window, link click, user
 * gesture) to pick loading, ignoring or opening the browser. The browser launch is paced, and
 * media content types are kept from being served as documents.
 */
#include "pages/policy.h"

#include <gtest/gtest.h>

using namespace quillet::page_policy;

TEST(PagePolicy, AppAddresses) {
  EXPECT_EQ(app_url("/note.html?id=1"), "quillet://app/note.html?id=1");
  EXPECT_EQ(app_path("quillet://app/note.html?id=1#x"), "/note.html");
  EXPECT_EQ(app_path("QUILLET://APP/popover.html"), "/popover.html");
  for (const char* other : {"quillet://app", "quillet://apps/x.html", "quillet://evil/app/x", "https://app/x.html",
                            "quillet-media://app/x", "quillet:/app/x"})
    EXPECT_FALSE(is_app_url(other)) << other;
}

// Only http and https give an origin. The host is lower-cased, the port is kept and the path
// dropped. An address with user information or extra text around the host gives no origin.
TEST(PagePolicy, OriginsOfHttpAddresses) {
  EXPECT_EQ(origin_of("https://API.example.com/v1/x?y"), "https://api.example.com");
  EXPECT_EQ(origin_of("http://127.0.0.1:8787"), "http://127.0.0.1:8787");
  EXPECT_EQ(origin_of("ftp://example.com"), std::nullopt);
  EXPECT_EQ(origin_of("https://user@evil.com"), std::nullopt);
  EXPECT_EQ(origin_of("https://a.com; script-src *"), std::nullopt);
}

TEST(PagePolicy, ContentSecurityPolicyConnectsOnlyToTheServerAndTheWebApp) {
  // The server and the web app each contribute only their origin, so the "/app" path never appears
  // in the policy.
  std::string csp = content_security_policy("http://127.0.0.1:8787", "https://web.example.com/app");
  EXPECT_NE(csp.find("connect-src 'self' http://127.0.0.1:8787 https://web.example.com;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data: blob: https: http: quillet-media:;"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'self' quillet-media: https://web.example.com;"), std::string::npos);
  EXPECT_EQ(csp.find("script-src"), std::string::npos);  // scripts fall back to 'self'
  // Neither falls back to default-src: both are named.
  EXPECT_NE(csp.find("base-uri 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("form-action 'none'"), std::string::npos) << csp;

  // One origin is named once; a base that is not an http address adds nothing.
  std::string same = content_security_policy("https://q.example.com", "https://q.example.com/app");
  EXPECT_NE(same.find("connect-src 'self' https://q.example.com;"), std::string::npos) << same;
  // A base with text after the host has no origin and an empty web app address has none either, so
  // connect-src keeps only 'self'.
  std::string odd = content_security_policy("https://a.com; script-src *", "");
  EXPECT_NE(odd.find("connect-src 'self';"), std::string::npos) << odd;
}

// Addresses under the web app's address load only in frames. Other https addresses go to the
// browser, while plain http, file, javascript, about and foreign quillet hosts are refused.
TEST(PagePolicy, Navigation) {
  const std::string web = "https://web.example.com/app";
  struct Case {
    const char* url;
    Navigation expected;
  };
  const Case cases[] = {
      {"quillet://app/settings.html", Navigation::Allow},
      {"quillet-media://media/abc", Navigation::FramesOnly},
      {"about:blank", Navigation::Refuse},  // no answer to stop a main frame at: never loaded
      {"about:srcdoc", Navigation::Refuse},
      {"https://web.example.com/app/notes/1", Navigation::FramesOnly},
      {"https://elsewhere.example.org/page", Navigation::OpenExternal},
      {"http://elsewhere.example.org/page", Navigation::Refuse},
      {"file:///etc/passwd", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"quillet://other/x.html", Navigation::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.url, web), c.expected) << c.url;
}

// Only the user's own click or request for a new window opens the browser; a
// script's navigation away from the program is simply dropped.
TEST(PagePolicy, NavigationSteps) {
  const std::string web = "https://web.example.com/app";
  using Step = NavigationStep;
  struct Case {
    NavigationAction action;
    Step expected;
  };
  // OpenInBrowser needs a user gesture together with either a new window or a link click. Without
  // a gesture, an outside address is ignored. Plain http and file addresses are ignored even with
  // a gesture.
  const Case cases[] = {
      {{"quillet://app/note.html", false, false, false}, Step::Load},
      {{"quillet://app/note.html", true, true, true}, Step::Ignore},  // no second window of a page
      {{"about:blank", false, false, false}, Step::Ignore},
      {{"about:blank", false, true, true}, Step::Ignore},
      {{"quillet-media://media/a", false, false, false}, Step::Load},  // a frame; the main frame is held at its answer
      {{"https://web.example.com/app/n/1", false, false, false}, Step::Load},
      {{"https://web.example.com/app/n/1", false, true, true}, Step::OpenInBrowser},
      {{"https://elsewhere.example.org/", false, true, true}, Step::OpenInBrowser},
      {{"https://elsewhere.example.org/", true, false, true}, Step::OpenInBrowser},
      {{"https://elsewhere.example.org/", false, false, false}, Step::Ignore},  // location = ...
      {{"https://elsewhere.example.org/", false, true, false}, Step::Ignore},   // a.click() from script
      {{"https://elsewhere.example.org/", true, false, false}, Step::Ignore},
      {{"http://elsewhere.example.org/", false, true, true}, Step::Ignore},
      {{"file:///etc/passwd", false, true, true}, Step::Ignore},
  };
  // On failure, the whole action is printed, because the same address expects different steps
  // depending on its flags.
  for (const Case& c : cases) {
    EXPECT_EQ(navigation_step(c.action, web), c.expected)
        << c.action.url << " new " << c.action.new_window << " click " << c.action.link_click << " gesture "
        << c.action.user_gesture;
  }
}

TEST(PagePolicy, TheBrowserStartsAtMostOnceASecond) {
  using namespace std::chrono_literals;
  BrowserLaunchPace pace;
  // A fixed time point keeps the test independent of the real clock.
  const auto t = BrowserLaunchPace::Clock::time_point{} + 100s;
  // Accepted at 100 s, take refuses anything before 101 s and accepts exactly 101 s. The next
  // window then runs from 101 s, so 101.5 s is refused.
  EXPECT_TRUE(pace.take(t));
  EXPECT_FALSE(pace.take(t + 200ms));
  EXPECT_FALSE(pace.take(t + 999ms));  // a refused launch does not move the second on
  EXPECT_TRUE(pace.take(t + 1s));
  EXPECT_FALSE(pace.take(t + 1500ms));
}

// HTML, XHTML and XML-document types, in any case and with any parameters, become
// application/octet-stream, as does an empty type. SVG and other types pass through unchanged with
// their parameters.
TEST(PagePolicy, MediaIsNeverServedAsADocument) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"image/png", "image/png"},
      {"audio/mpeg", "audio/mpeg"},
      {"application/pdf", "application/pdf"},
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"text/html", "application/octet-stream"},
      {"TEXT/HTML; charset=utf-8", "application/octet-stream"},
      {"application/xhtml+xml", "application/octet-stream"},
      {"image/svg+xml", "image/svg+xml"},
      {"application/atom+xml", "application/octet-stream"},
      {"text/xml", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_content_type(c.in), c.out) << c.in;
}
