// Window labels, page addresses, size limits and the web application's
// addresses that a page may open.
#include "windows/kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet::windows {
namespace {

// An empty workspace, which the pages below write as "personal".
const std::optional<std::string> kPersonal;
const std::optional<std::string> kWorkspace = std::string("w1");

// note_label keeps ASCII letters, digits, '-' and '_' and drops everything else, multi-byte
// characters included. tag_label and topic_label write each byte as two lowercase hex digits, so a
// space becomes 20.
TEST(WindowKinds, LabelsKeepOnlyTheirSafeCharactersOrTheTextInHex) {
  EXPECT_EQ(note_label("ab/c.d"), "note-abcd");
  EXPECT_EQ(note_label("A-b_9\xc3\xa9!"), "note-A-b_9");
  EXPECT_EQ(tag_label(trimmed("  Ab ")), "tag-4162");
  EXPECT_EQ(topic_label("\xc3\xa9 x"), "topic-c3a92078");
  // The label needs the "note-" prefix and at least one character after it.
  EXPECT_TRUE(is_note_label("note-1"));
  for (const char* other : {"note-", "note", "notes-1", "tag-61", "popover", "settings"})
    EXPECT_FALSE(is_note_label(other)) << other;
}

// The prefix must be followed by something, so "note-" and "compose-" alone do not count, while a
// spare note window does.
TEST(WindowKinds, AnAccountsDataShowsInNoteTagTopicAndComposeWindows) {
  for (const char* mine : {"note-1", "note-spare-2", "tag-4162", "topic-61", "compose-3"})
    EXPECT_TRUE(shows_account_data(mine)) << mine;
  for (const char* other : {"popover", "settings", "note-", "compose-", "pill", "notes-1"})
    EXPECT_FALSE(shows_account_data(other)) << other;
}

// Values are percent-encoded, as '/' becomes %2F, a space %20 and '&' %26, while '~' is kept. An
// empty workspace is written as "personal", and edit=1 appears only when asked for. For compose,
// text is kept with its spaces, the title is trimmed, and blank values are left out.
TEST(WindowKinds, PagesCarryTheirContentAsEncodedQueries) {
  struct Case {
    std::string page;
    std::string expected;
  } cases[] = {
      {note_page("ab/c.d", kPersonal, false), "/note.html?id=ab%2Fc.d&workspace=personal"},
      {note_page("n1", kWorkspace, true), "/note.html?id=n1&workspace=w1&edit=1"},
      {meeting_page("op 1"), "/note.html?meeting=op%201"},
      {tag_page(trimmed(" Ab "), kWorkspace), "/topic.html?tag=Ab&workspace=w1"},
      {topic_page("R&D", kPersonal), "/topic.html?title=R%26D&workspace=personal"},
      {compose_page(kPersonal, ComposeLoad::from_arguments(std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
       "/compose.html?workspace=personal"},
      {compose_page(kWorkspace, ComposeLoad::from_arguments("task", "  hello ", " Title ", "   ")),
       "/compose.html?workspace=w1&type=task&text=%20%20hello%20&title=Title"},
      {compose_page(kWorkspace, ComposeLoad::from_arguments(std::nullopt, "  ", "", "x~y")),
       "/compose.html?workspace=w1&tag=x~y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.page, c.expected);
}

TEST(WindowKinds, SizesStayWithinTheirLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  // The size is kept between the smallest, 380 x 260, and the screen less 24, which is 1280 - 24
  // by 800 - 24. Halves round up: 600.5 becomes 601. A value that is not finite gives nullopt.
  EXPECT_EQ(note_size(10, 10, 1280, 800), (Size{380, 260}));
  EXPECT_EQ(note_size(5000, 5000, 1280, 800), (Size{1256, 776}));
  EXPECT_EQ(note_size(600.5, 400.4, 1280, 800), (Size{601, 400}));
  EXPECT_EQ(note_size(600, 600, 300, 200), (Size{380, 260}));  // a tiny screen still allows the smallest
  EXPECT_EQ(note_size(inf, 600, 1280, 800), std::nullopt);
  EXPECT_EQ(note_size(600, std::nan(""), 1280, 800), std::nullopt);

  // The first argument is the wanted height and the second the current one. Only a taller height
  // is answered, capped at 720.
  EXPECT_EQ(compose_height(280, 280), std::nullopt);  // only grows
  EXPECT_EQ(compose_height(200, 280), std::nullopt);
  EXPECT_EQ(compose_height(900, 280), 720);
  EXPECT_EQ(compose_height(300.5, 280), 301);

  // The settings height is kept between 200 and 720, and a half rounds up.
  EXPECT_EQ(settings_height(100), 200);
  EXPECT_EQ(settings_height(480.5), 481);
  EXPECT_EQ(settings_height(1000), 720);

  // The answer is the smaller of the two, never below 0, rounded: 120.5 with unlimited room gives
  // 121.
  EXPECT_EQ(side_room(300, 200), 200);
  EXPECT_EQ(side_room(-5, 200), 0);
  EXPECT_EQ(side_room(120.5, inf), 121);
}

TEST(WindowKinds, TheGroundIsDarkOnlyOnADarkDesktop) {
  using tray_icon::Appearance;
  // Only the Dark appearance gives the dark ground. Light and Unknown share the light one.
  EXPECT_EQ(ground_colour(Appearance::Dark), (Ground{30, 28, 25}));
  for (Appearance light : {Appearance::Light, Appearance::Unknown})
    EXPECT_EQ(ground_colour(light), (Ground{251, 249, 245})) << int(light);
}

// A path is accepted only if it is empty, missing, or starts with '/', '?' or '#', and it is then
// appended to the web address. Any other start opens nothing.
TEST(WindowKinds, TheWebApplicationOpensOnlyItsOwnAddresses) {
  const std::string web = "https://quillet.example/app";
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> address;
  } cases[] = {
      {std::nullopt, web},
      {"", web},
      {"/notes/1", web + "/notes/1"},
      {"?tab=2", web + "?tab=2"},
      {"#top", web + "#top"},
      {"notes", std::nullopt},
      {".evil.example/", std::nullopt},
      {"@evil.example", std::nullopt},
  };
  for (const auto& c : cases) {
    auto address = web_address(web, c.path);
    // web_address returns a value or an error, so it is turned into a plain optional to compare
    // with the expected address.
    EXPECT_EQ(address ? std::optional(*address) : std::nullopt, c.address) << c.path.value_or("(none)");
  }
  EXPECT_EQ(web_address("https://quillet.example", std::string("@evil.example")).error(), WebError::NotARelativePath);
  // An address that is no web origin at all opens nothing.
  EXPECT_EQ(web_address("file:///srv/app", std::string("/x")).error(), WebError::OtherOrigin);
  // A web address without a path: whatever follows still stays on its origin.
  EXPECT_EQ(web_address("https://quillet.example", std::string("/x")).value(), "https://quillet.example/x");
}

}  // namespace
}  // namespace quillet::windows
