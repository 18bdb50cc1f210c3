/*
 * Tests merge_event, which folds a calendar Event into a meeting note's data, and field_digest,
 * which fingerprints one JSON value. Each merge writes the calendar-owned fields together with
 * their digests under calendarFields. On the next merge a field is replaced or removed only while
 * its value still matches the stored digest, so what the user edited or deleted survives. A note
 * whose status is a non-empty text comes back untouched, text included.
 */
#include "calendar/meeting_data.h"

#include <gtest/gtest.h>

namespace quillet::calendar {
namespace {

using api::models::NoteInput;
using json::Value;

// Reference digests: SHA-256 of the compact JSON text with object keys
// sorted, computed outside this program.
constexpr const char* kNullDigest = "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b";
constexpr const char* kStandupDigest = "6d2c4eb2f2747076092b6aee25b81001a015d39f8a2181788cd2bb594f3a51d6";

// The title carries spaces that are trimmed on merge. The notes hold a link line and a marker
// line, so only "Agenda" becomes the invitation. The participant contains nested values.
Event event() {
  Event e;
  e.key = "00ff";
  e.series = "series-1";
  e.calendar_id = "work";
  e.title = "  Standup ";
  e.scheduled_at = "2026-03-01T09:30:00Z";
  e.length_min = 30;
  e.link = "https://meet.example/abc";
  e.participants = {Value{{"name", "Ann"}, {"email", "a@x"}, {"role", {{"z", 1}, {"a", {true, nullptr}}}}}};
  e.notes = "Agenda\nhttps://meet.example/abc\nJoin Zoom Meeting\nID 1";
  return e;
}

// With the default 60-minute offset, the 09:30Z start is written as 10:30. An empty Value stands
// in when the merge yields no data.
Value merged_data(NoteInput input, const Event& e, int32_t offset = 60) {
  return merge_event(std::move(input), e, offset).data.value_or(Value());
}

NoteInput with_data(Value data) {
  NoteInput input;
  input.data = std::move(data);
  return input;
}

TEST(MeetingDataTest, DigestsEqualReferenceValues) {
  EXPECT_EQ(field_digest(nullptr), kNullDigest);
  Value null_value;
  EXPECT_EQ(field_digest(&null_value), kNullDigest);
  struct Case {
    Value value;
    const char* digest;
  } cases[] = {
      {"Standup", kStandupDigest},
      {30, "624b60c58c9d8bfb6ff1886c2fd605d2adeb6ea4da576068201b6c6958ce93f4"},
      {Value::array({Value{{"name", "Ann"}, {"email", "a@x"}, {"role", {{"z", 1}, {"a", {true, nullptr}}}}}}),
       "f2571314223bd558a120457df32aa362d98acc2b5a15da958aa06d66a0cf5ecd"},
      {"Привет мир", "5201d16702b7364f18500d7960cbcc8f093b9d4f15d3e0c5c2402f98a0ed2f7b"},
      {"2026-03-01T10:30", "46c8b157b9ad9101ab343505c6c82b25349c8bdc07f41cafd619e5b712b5c08d"},
  };
  for (const auto& c : cases) EXPECT_EQ(field_digest(&c.value), c.digest) << c.value.dump();
}

TEST(MeetingDataTest, FirstMergeWritesEveryFieldWithItsDigest) {
  NoteInput input;
  input.type = "meeting";
  Value data = merged_data(input, event());
  EXPECT_EQ(data["title"], "Standup");
  EXPECT_EQ(data["scheduledAt"], "2026-03-01T10:30");
  EXPECT_EQ(data["lengthMin"], 30);
  EXPECT_EQ(data["link"], "https://meet.example/abc");
  EXPECT_EQ(data["participants"], Value::array({event().participants[0]}));
  EXPECT_EQ(data["invitation"], "Agenda");
  EXPECT_EQ(data["calendarKey"], "00ff");
  EXPECT_EQ(data["calendarSeries"], "series-1");
  // There are six digests: title plus the five checked below. calendarKey and calendarSeries get
  // none.
  ASSERT_EQ(data["calendarFields"].size(), 6u);
  EXPECT_EQ(data["calendarFields"]["title"], kStandupDigest);
  for (const char* key : {"scheduledAt", "lengthMin", "link", "participants", "invitation"}) {
    EXPECT_EQ(data["calendarFields"][key], field_digest(&data[key])) << key;
  }
}

// The offset is in minutes and is clamped to ±1080. Case two: 09:30+02:00 is 07:30Z, and −330
// minutes gives 02:00, with seconds and fractions dropped. The start 5000 is clamped to +1080, so
// 09:30Z becomes 03:30 the next day. An unreadable start leaves scheduledAt out and stores the
// null digest.
TEST(MeetingDataTest, StartIsWrittenInTheClampedLocalOffset) {
  struct Case {
    std::string start;
    int32_t offset;
    std::optional<std::string> local;
  } cases[] = {
      {"2026-03-01T09:30:00Z", 0, "2026-03-01T09:30"},
      {"2026-03-01T09:30:45.5+02:00", -330, "2026-03-01T02:00"},
      {"2026-03-01T09:30:00Z", 5000, "2026-03-02T03:30"},   // +18 h at most
      {"2026-03-01T09:30:00Z", -5000, "2026-02-28T15:30"},  // −18 h at most
      {"tomorrow", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Event e = event();
    e.scheduled_at = c.start;
    Value data = merged_data({}, e, c.offset);
    if (c.local) {
      EXPECT_EQ(data.value("scheduledAt", ""), *c.local) << c.start;
    } else {
      EXPECT_FALSE(data.contains("scheduledAt")) << c.start;
      EXPECT_EQ(data["calendarFields"]["scheduledAt"], kNullDigest);
    }
  }
}

TEST(MeetingDataTest, KeepsWhatTheUserChanged) {
  Value first = merged_data({}, event());

  // The user renames the meeting and deletes the link; the calendar renames it too.
  first["title"] = "My title";
  first.erase("link");
  Event later = event();
  later.title = "Standup (moved)";
  later.length_min = 45;
  // "My title" no longer matches its stored digest, so it stays, yet the digest is updated to the
  // new calendar title. The deleted link is not written back and keeps its old digest. lengthMin
  // was untouched and takes 45.
  Value second = merged_data(with_data(first), later);
  EXPECT_EQ(second["title"], "My title");
  EXPECT_FALSE(second.contains("link"));
  EXPECT_EQ(second["lengthMin"], 45);
  Value moved_title = "Standup (moved)";
  EXPECT_EQ(second["calendarFields"]["title"], field_digest(&moved_title));
  EXPECT_EQ(second["calendarFields"]["link"], first["calendarFields"]["link"]);

  // The calendar drops its link and series: an untouched field goes, the user's stay.
  Event dropped = later;
  dropped.link.reset();
  dropped.series.reset();
  dropped.participants.clear();
  // Participants were untouched, so their removal from the calendar removes them from the note.
  // The link digest turns to the null digest even though the user had already deleted the link.
  Value third = merged_data(with_data(second), dropped);
  EXPECT_FALSE(third.contains("participants"));
  EXPECT_FALSE(third.contains("calendarSeries"));
  EXPECT_EQ(third["title"], "My title");
  EXPECT_EQ(third["calendarFields"]["link"], kNullDigest);
  EXPECT_EQ(third["calendarFields"]["participants"], kNullDigest);
}

TEST(MeetingDataTest, WithoutDigestsOnlyAbsentFieldsAreWritten) {
  // A digest that is no text counts as none; null counts as absent.
  Value data{{"title", "Written by hand"}, {"link", nullptr}, {"calendarFields", {{"title", 7}}}, {"other", 1}};
  // The hand-written title has no text digest, so it is kept. The null link counts as absent and
  // is filled in. Keys outside the merge, like other, pass through.
  Value merged = merged_data(with_data(data), event());
  EXPECT_EQ(merged["title"], "Written by hand");
  EXPECT_EQ(merged["link"], "https://meet.example/abc");
  EXPECT_EQ(merged["other"], 1);
  EXPECT_EQ(merged["calendarFields"]["title"], kStandupDigest);
}

TEST(MeetingDataTest, ARecordedMeetingIsLeftAlone) {
  Value recorded{{"status", "done"}, {"title", "Old"}};
  auto input = with_data(recorded);
  input.text = "kept";
  // The offset does not matter here because the data is returned as is.
  auto merged = merge_event(input, event(), 0);
  EXPECT_EQ(merged.data, recorded);
  EXPECT_EQ(merged.text, "kept");

  // An empty status is no status.
  Value open{{"status", ""}};
  EXPECT_EQ(merged_data(with_data(open), event())["title"], "Standup");
  // Data that is no object counts as empty.
  EXPECT_EQ(merged_data(with_data(Value::array()), event())["calendarKey"], "00ff");
}

}  // namespace
}  // namespace quillet::calendar
