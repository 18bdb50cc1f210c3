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

TEST(PagePolicy, OriginsOfHttpAddresses) {
  EXPECT_EQ(origin_of("https://API.example.com/v1/x?y"), "https://api.example.com");
  EXPECT_EQ(origin_of("http://127.0.0.1:8787"), "http://127.0.0.1:8787");
  EXPECT_EQ(origin_of("ftp://example.com"), std::nullopt);
  EXPECT_EQ(origin_of("https://user@evil.com"), std::nullopt);
  EXPECT_EQ(origin_of("https://a.com; script-src *"), std::nullopt);
}

TEST(PagePolicy, ContentSecurityPolicyConnectsOnlyToTheServerAndTheWebApp) {
  std::string csp = content_security_policy("http://127.0.0.1:8787", "https://web.example.com/app");
  EXPECT_NE(csp.find("connect-src 'self' http://127.0.0.1:8787 https://web.example.com;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data: blob: https: http: quillet-media:;"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'self' quillet-media: https://web.example.com;"), std::string::npos);
  EXPECT_EQ(csp.find("script-src"), std::string::npos);  // scripts fall back to 'self'

  // One origin is named once; a base that is not an http address adds nothing.
  std::string same = content_security_policy("https://q.example.com", "https://q.example.com/app");
  EXPECT_NE(same.find("connect-src 'self' https://q.example.com;"), std::string::npos) << same;
  std::string odd = content_security_policy("https://a.com; script-src *", "");
  EXPECT_NE(odd.find("connect-src 'self';"), std::string::npos) << odd;
}

TEST(PagePolicy, Navigation) {
  const std::string web = "https://web.example.com/app";
  struct Case {
    const char* url;
    Navigation expected;
  };
  const Case cases[] = {
      {"quillet://app/settings.html", Navigation::Allow},
      {"quillet-media://media/abc", Navigation::FramesOnly},
      {"about:blank", Navigation::FramesOnly},
      {"https://web.example.com/app/notes/1", Navigation::FramesOnly},
      {"https://elsewhere.example.org/page", Navigation::OpenExternal},
      {"http://elsewhere.example.org/page", Navigation::Refuse},
      {"file:///etc/passwd", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"quillet://other/x.html", Navigation::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.url, web), c.expected) << c.url;
}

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
      {"image/svg+xml", "application/octet-stream"},
      {"text/xml", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_content_type(c.in), c.out) << c.in;
}
