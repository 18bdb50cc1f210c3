/*
 * Checks that offers_link decides from the clipboard's offered target names alone. A link format
 * such as text/x-moz-url, text/uri-list or _NETSCAPE_URL counts as a link, except when a
 * copied-files target is also offered.
 */
#include "windows/link_targets.h"

#include <gtest/gtest.h>

using quillet::link_targets::offers_link;

TEST(LinkTargets, DecidedByTheOfferedFormatsAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    bool link;
  };
  const Case cases[] = {
      {"empty clipboard", {}, false},
      {"plain text", {"TARGETS", "UTF8_STRING", "text/plain", "text/plain;charset=utf-8"}, false},
      {"a link from a browser", {"TARGETS", "text/x-moz-url", "text/plain", "UTF8_STRING"}, true},
      {"an address list", {"text/uri-list", "text/plain"}, true},
      {"an old browser's format", {"_NETSCAPE_URL"}, true},
      {"copied files", {"x-special/gnome-copied-files", "text/uri-list", "text/plain"}, false},
      {"an image", {"image/png", "TARGETS"}, false},
  };
  // The case name is streamed so a mismatch shows which clipboard shape failed.
  for (const Case& c : cases) EXPECT_EQ(offers_link(c.targets), c.link) << c.name;
}
