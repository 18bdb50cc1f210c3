#include "updates/config.h"
#include "updates/release.h"
#include "updates/url.h"

#include <gtest/gtest.h>

using namespace quillet::updates;

TEST(UpdateConfig, OnlyAPublicHttpsAddressWithAKeyConfiguresUpdates) {
  const std::string key = "a2V5";
  const std::pair<const char*, bool> addresses[] = {
      {"https://updates.example.net/companion/latest-linux.json", true},
      {"HTTPS://updates.example.net/latest.json", true},  // the scheme as parsed, lower case
      {"http://updates.example.net/latest.json", false},
      {"https://user@updates.example.net/latest.json", false},
      {"https://user:secret@updates.example.net/latest.json", false},
      {"https://:secret@updates.example.net/latest.json", false},
      {"https://updates.example.net/latest.json#top", false},
      {"ftp://updates.example.net/latest.json", false},
      {"updates.example.net/latest.json", false},
      {"", false},
  };
  for (const auto& [address, configures] : addresses) {
    EXPECT_EQ(parse_config(address, key).has_value(), configures) << address;
  }
  EXPECT_FALSE(parse_config("https://updates.example.net/latest.json", ""));
  EXPECT_FALSE(parse_config("https://updates.example.net/latest.json", " \n\t"));

  // White space around either text (Unicode's too) is not part of it.
  auto trimmed = parse_config("\u00a0 https://updates.example.net/latest.json\n", "\t a2V5 \u2003");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->endpoint, "https://updates.example.net/latest.json");
  EXPECT_EQ(trimmed->public_key, "a2V5");
}

TEST(UpdateConfig, ThisBuildHasNone) {
  // The build options are empty unless a release build sets them.
  EXPECT_FALSE(configured());
}

TEST(UpdateUrl, RedirectsResolveAgainstTheAddressTheyCameFrom) {
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"https://a.example/x/latest.json", "/y/p.tar.gz", "https://a.example/y/p.tar.gz"},
      {"https://a.example/x/latest.json", "p.tar.gz", "https://a.example/x/p.tar.gz"},
      {"https://a.example/x/latest.json", "//b.example/p", "https://b.example/p"},
      {"https://a.example/x/latest.json", "http://b.example/p", "http://b.example/p"},
  };
  for (const auto& [base, reference, resolved] : rows) {
    auto url = resolve_url(base, reference);
    ASSERT_TRUE(url) << reference;
    EXPECT_EQ(url->url, resolved);
  }
  EXPECT_FALSE(is_public_https(*parse_url("http://a.example/p")));
  EXPECT_FALSE(is_public_https(*parse_url("https://u@a.example/p")));
  EXPECT_TRUE(is_public_https(*parse_url("https://a.example/p")));
}

TEST(ReleaseManifest, ReadsThisMachinesEntryOrTheTopLevelOne) {
  auto from_platforms = read_release(R"({"version":"0.9.4","notes":"Faster search","pub_date":"2026-12-01T10:00:00Z",
      "platforms":{"linux-aarch64":{"url":"https://d.example/arm","signature":"c2ln"},
                   "linux-x86_64":{"url":"https://d.example/x64","signature":"c2lnMg=="}}})",
                                     "linux-x86_64");
  ASSERT_TRUE(from_platforms) << from_platforms.error().display();
  EXPECT_EQ(from_platforms->version, "0.9.4");
  EXPECT_EQ(from_platforms->notes, "Faster search");
  EXPECT_EQ(from_platforms->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(from_platforms->download_url, "https://d.example/x64");
  EXPECT_EQ(from_platforms->signature, "c2lnMg==");

  auto top_level = read_release(R"({"version":"1.0.0-rc.1","url":"https://d.example/p","signature":"c2ln"})",
                                "linux-aarch64");
  ASSERT_TRUE(top_level) << top_level.error().display();
  EXPECT_EQ(top_level->download_url, "https://d.example/p");
  EXPECT_FALSE(top_level->notes);
}

TEST(ReleaseManifest, RefusesManifestsItCannotTrust) {
  using Kind = UpdateError::Kind;
  const std::tuple<const char*, Kind> rows[] = {
      {"not json", Kind::Manifest},
      {"[1,2]", Kind::Manifest},
      {R"({"url":"https://d.example/p","signature":"s"})", Kind::Manifest},
      {R"({"version":"0.9","url":"https://d.example/p","signature":"s"})", Kind::Manifest},
      {R"({"version":9,"url":"https://d.example/p","signature":"s"})", Kind::Manifest},
      {R"({"version":"0.9.4","url":"https://d.example/p"})", Kind::Manifest},
      {R"({"version":"0.9.4","pub_date":"yesterday","url":"https://d.example/p","signature":"s"})", Kind::Manifest},
      {R"({"version":"0.9.4","platforms":{"darwin-aarch64":{"url":"https://d.example/p","signature":"s"}}})",
       Kind::NoTarget},
      {R"({"version":"0.9.4","platforms":{"linux-x86_64":"https://d.example/p"}})", Kind::Manifest},
  };
  for (const auto& [manifest, kind] : rows) {
    auto release = read_release(manifest, "linux-x86_64");
    ASSERT_FALSE(release) << manifest;
    EXPECT_EQ(release.error().kind, kind) << manifest << ": " << release.error().display();
  }
}
