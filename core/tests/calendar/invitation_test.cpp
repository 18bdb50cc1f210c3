#include "calendar/invitation.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <array>

namespace quillet::calendar {
namespace {

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto n = base::utf8_sequence_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

TEST(InvitationTest, CleansLinesAndStopsAtTheFirstMarker) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      // The link and the dial-in line go, the marker ends the text, the blank line before it goes too.
      {"Agenda\n\nhttps://zoom.us/j/123\n+4930123456789\n\nJoin Zoom Meeting\nMeeting ID: 123 456", "Agenda"},
      // Line breaks with "\r", blank lines never lead nor come twice, indentation stays, ends are trimmed.
      {"\r\n\r\n  Topic  \r\n\r\n\r\n  - first  \r\n\t- second\t", "Topic\n\n  - first\n\t- second"},
      {"A\n<https://teams.example/l>\n<b>\nB", "A\nB"},
      {"A\nhttp://x.example\nhttps://y.example\nsee https://z.example", "A\nsee https://z.example"},
      // Six digits after "+" stay; seven anywhere in the line make it a phone number.
      {"+123456\n+1 (555) 123-4567\n+ 12 34 56 7", "+123456"},
      // Markers are compared with their case, at the start of the trimmed line.
      {"join zoom meeting\nWe will Join Zoom Meeting later", "join zoom meeting\nWe will Join Zoom Meeting later"},
      {"   Join with Google Meet: meet.example/abc\nafter", std::nullopt},
      {"https://only.example/link\n\n+49 30 1234567\n", std::nullopt},
      {"", std::nullopt},
      {"text without end of line", "text without end of line"},
  };
  for (const auto& c : cases) EXPECT_EQ(invitation_text(c.in), c.out) << c.in;
}

TEST(InvitationTest, EveryMarkerCutsTheText) {
  constexpr std::array<std::string_view, 17> markers = {
      "____", "-::~", "\u2500\u2500", "Join Zoom Meeting", "Join with Google Meet", "Join by phone",
      "Microsoft Teams meeting", "Microsoft Teams Need help", "Join on your computer", "Join the meeting now",
      "Click here to join", "Подключиться к конференции Zoom", "Присоединиться к конференции Zoom",
      "Присоединиться через Google Meet", "Подключиться через Google Meet", "Собрание Microsoft Teams",
      "Webex meeting"};
  for (auto marker : markers) {
    std::string notes = "Before\n  " + std::string(marker) + " and more\nAfter";
    EXPECT_EQ(invitation_text(notes), "Before") << marker;
  }
  // One box-drawing character alone is no marker.
  EXPECT_EQ(invitation_text("Before\n\u2500 after"), "Before\n\u2500 after");
}

TEST(InvitationTest, CutsAt1500BytesOnACharacterBoundary) {
  // "a" then 1000 two-byte letters: byte 1500 falls inside a letter.
  std::string cyrillic = "a";
  for (int i = 0; i < 1000; ++i) cyrillic += "ж";
  auto cut = invitation_text(cyrillic);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 1499u);
  EXPECT_TRUE(valid_utf8(*cut));
  EXPECT_TRUE(cyrillic.starts_with(*cut));

  // Exactly 1500 bytes stay whole; white space at the cut goes.
  EXPECT_EQ(invitation_text(std::string(1500, 'x'))->size(), 1500u);
  auto spaced = invitation_text(std::string(1499, 'x') + " " + std::string(600, 'y'));
  EXPECT_EQ(spaced, std::string(1499, 'x'));
}

}  // namespace
}  // namespace quillet::calendar
