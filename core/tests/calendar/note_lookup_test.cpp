/*
 * Tests how meeting notes are found by calendar key. lookup_paths turns keys into request paths of
 * at most 50 percent-encoded keys each. NoteTable collects notes from one or more answers through
 * add_answer, then apply sets each matching event's note_id and recorded flag by its key.
 */
#include "calendar/note_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillet::calendar {
namespace {

using json::Value;

// Overlapping hits count too, because each search restarts one byte after the previous hit.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(NoteLookupTest, KeysGoInRunsOfFifty) {
  EXPECT_TRUE(lookup_paths({}).empty());
  std::vector<std::string> keys;
  for (int i = 0; i < 120; ++i) keys.push_back("k" + std::to_string(i));
  // 120 keys make three paths: k0–k49, k50–k99 and k100–k119.
  auto paths = lookup_paths(keys);
  ASSERT_EQ(paths.size(), 3u);
  std::size_t sizes[] = {50, 50, 20};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(paths[i].starts_with("/api/notes?type=meeting&limit=100&l.calendarKey=")) << paths[i];
    EXPECT_EQ(count(paths[i], "&l.calendarKey="), sizes[i]);
  }
  EXPECT_TRUE(paths[1].starts_with("/api/notes?type=meeting&limit=100&l.calendarKey=k50&"));
  EXPECT_TRUE(paths[2].ends_with("&l.calendarKey=k119"));
}

TEST(NoteLookupTest, KeysArePercentEncoded) {
  std::vector<std::string> keys = {"09af", "a&b=c d/é#"};
  EXPECT_EQ(lookup_paths(keys)[0],
            "/api/notes?type=meeting&limit=100&l.calendarKey=09af&l.calendarKey=a%26b%3Dc%20d%2F%C3%A9%23");
}

TEST(NoteLookupTest, OpenNotesWinAndRecordedOnesAreMarked) {
  NoteTable table;
  auto note = [](const char* id, Value key, Value status = nullptr) {
    Value data{{"calendarKey", std::move(key)}};
    if (!status.is_null()) data["status"] = std::move(status);
    return Value{{"id", id}, {"data", std::move(data)}};
  };
  // "both" has a recorded and an open note. The open id wins, but recorded is still set. An empty
  // status counts as open. The key 5, the note without an id, and the bare 3 give nothing.
  table.add_answer(Value{{"notes",
                          {note("r1", "both", "recorded"), note("o1", "both"), note("r2", "rec", "done"),
                           note("o2", "open", ""), note("x", 5), Value{{"data", {{"calendarKey", "nid"}}}}, 3}}});
  table.add_answer(Value{{"notes", {note("o3", "open")}}});  // a later note replaces an earlier one
  // An answer whose notes is no list adds nothing and is no error.
  table.add_answer(Value{{"notes", "not a list"}});

  auto make = [](std::string key) {
    Event e;
    e.key = std::move(key);
    return e;
  };
  std::vector<Event> events = {make("both"), make("rec"), make("open"), make("nid"), make("none")};
  // An event with no matching note keeps the note_id it already had.
  events[4].note_id = "from recorder";
  table.apply(events);
  EXPECT_EQ(events[0].note_id, "o1");
  EXPECT_TRUE(events[0].recorded);
  EXPECT_EQ(events[1].note_id, "r2");
  EXPECT_TRUE(events[1].recorded);
  EXPECT_EQ(events[2].note_id, "o3");
  EXPECT_FALSE(events[2].recorded);
  EXPECT_EQ(events[3].note_id, std::nullopt);
  EXPECT_EQ(events[4].note_id, "from recorder");
}

}  // namespace
}  // namespace quillet::calendar
