// The pure pieces of the two "a meeting begins" loops: which meeting service
// a link names, the notification bodies, the starting windows, and the
// reading of the server's horizon into timed rows, and which planned rows a
// call may belong to.
#include "awareness/calendar_start.h"
#include "awareness/meeting_text.h"
#include "awareness/planned.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using json::Value;

// value() throws when parsing fails, so a mistyped time fails the test instead of yielding a wrong
// instant.
base::DateTime instant(const char* text) { return base::DateTime::parse(text).value(); }

TEST(MeetingPlatform, HostsOfTheFourServices) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://zoom.us/j/123", "Zoom"},
      {"https://acme.zoom.us/j/123?pwd=x", "Zoom"},
      {"https://us02web.ZOOM.com/j/1", "Zoom"},
      {"https://meet.google.com/abc-defg-hij", "Google Meet"},
      {"https://teams.microsoft.com/l/meetup-join/x", "Teams"},
      {"https://teams.live.com/meet/1", "Teams"},
      {"https://acme.webex.com/meet/ann", "Webex"},
      {"https://notzoom.us/j/1", std::nullopt},        // a longer name, not a subdomain
      {"https://zoom.us.example.com/j/1", std::nullopt},
      {"https://zoom.us:443/j/1", std::nullopt},       // the port stays part of the host
      {"zoom.us/j/1", std::nullopt},                   // no "://"
      {"https://example.com#https://zoom.us/", std::nullopt},
      {"https://example.com://zoom.us", std::nullopt},  // the host ends at the next "://"
      {"", std::nullopt},
  };
  // A host matches a service only as that name or a dotted subdomain of it, ignoring letter case.
  // A longer name, an extra suffix, a port, a missing "://", or a service name after "#" or a
  // second "://" all give no platform.
  for (const auto& [link, platform] : cases) EXPECT_EQ(calendar::meeting_platform(link), platform) << link;
}

// The default link is a Zoom link, so start_body shows "Zoom" unless a test replaces the link.
calendar::Event start_event(const char* start, std::optional<std::string> link = "https://zoom.us/j/1") {
  calendar::Event event;
  event.key = "e1";
  event.title = "Standup";
  event.scheduled_at = start;
  event.link = std::move(link);
  return event;
}

TEST(CalendarStartBody, PlatformAndFirstNamesOfThreePlusTheRest) {
  auto event = start_event("2026-03-02T10:00:00Z");
  for (const char* name : {"Ann Lee", "Bob", "Cid", "Dee", "Eve"}) event.participants.push_back(Value{{"name", name}});
  // The first three participants give their first names. The other two are counted as "+2", and a
  // middle dot separates the list from the platform.
  EXPECT_EQ(calendar::start_body(event), "Zoom \u00b7 Ann, Bob, Cid +2");

  // Participants without a text name are left out; a link of no known service adds nothing.
  event.participants = {Value{{"name", "  Ann   Lee"}}, Value{{"email", "bob@x.org"}}, Value("Cid"), Value{{"name", 5}}};
  event.link = "https://example.com/call";
  EXPECT_EQ(calendar::start_body(event), "Ann");
  event.participants.clear();
  // With no platform and no names the body is empty, with no stray separator.
  EXPECT_EQ(calendar::start_body(event), "");
  event.link = "https://meet.google.com/x";
  EXPECT_EQ(calendar::start_body(event), "Google Meet");
}

TEST(PlannedStartBody, NamesElseTheMailboxOfTheAddress) {
  Value data{{"link", "https://acme.webex.com/x"},
             {"participants",
              {Value{{"name", "Ann Lee"}}, Value{{"name", "  "}, {"email", "bob.smith@x.org"}},
               Value{{"email", "cid"}}, Value{{"name", 3}}, Value("Dee"), Value{{"name", "Eve"}},
               Value{{"name", "Fay"}}}}};
  // Bob's blank name falls back to the part of his address before "@". "cid" has no "@" and is
  // used whole. The numeric name and the bare string are skipped, and Eve and Fay become "+2".
  EXPECT_EQ(planned::start_body(data), "Webex \u00b7 Ann, bob.smith, cid +2");
  // A non-string link and non-array participants give an empty body, as does null data.
  EXPECT_EQ(planned::start_body(Value{{"link", 4}, {"participants", "Ann"}}), "");
  EXPECT_EQ(planned::start_body(Value(nullptr)), "");
}

TEST(CalendarStarting, FromThirtySecondsBeforeToTwoMinutesAfter) {
  const std::vector<calendar::Event> events = {start_event("2026-03-02T11:00:00+01:00")};
  const std::vector<std::pair<const char*, bool>> cases = {
      {"2026-03-02T09:59:29Z", false}, {"2026-03-02T09:59:30Z", true}, {"2026-03-02T10:00:00Z", true},
      {"2026-03-02T10:02:00Z", true},  {"2026-03-02T10:02:00.001Z", false},
  };
  // 11:00+01:00 is 10:00Z, so the window runs from 09:59:30 to 10:02:00 inclusive. One millisecond
  // past the end is already out, so the comparison keeps sub-second precision.
  for (const auto& [now, expected] : cases) EXPECT_EQ(calendar::starting(events, instant(now)).size(), expected) << now;

  // No link, recorded, or a start that does not parse: never starting.
  std::vector<calendar::Event> others = {start_event("2026-03-02T10:00:00Z", std::nullopt),
                                         start_event("2026-03-02T10:00:00Z"), start_event("10:00")};
  others[1].recorded = true;
  EXPECT_TRUE(calendar::starting(others, instant("2026-03-02T10:00:00Z")).empty());
}

TEST(PlannedRows, MeetingsOfTodayWithATimeAndANote) {
  const Value horizon{
      {"upcoming",
       {Value{{"kind", "meeting"}, {"daysAway", 0}, {"time", "9:05"}, {"noteId", "n1"}, {"label", "  Standup "}},
        Value{{"kind", "meeting"}, {"daysAway", 1}, {"time", "9:05"}, {"noteId", "tomorrow"}},
        Value{{"kind", "meeting"}, {"daysAway", 0.0}, {"time", "9:05"}, {"noteId", "fraction"}},
        Value{{"kind", "task"}, {"daysAway", 0}, {"time", "9:05"}, {"noteId", "task"}},
        Value{{"kind", "meeting"}, {"daysAway", 0}, {"time", "24:00"}, {"noteId", "late"}},
        Value{{"kind", "meeting"}, {"daysAway", 0}, {"time", "09:60"}, {"noteId", "minute"}},
        Value{{"kind", "meeting"}, {"daysAway", 0}, {"time", "09:05:00"}, {"noteId", "seconds"}},
        Value{{"kind", "meeting"}, {"daysAway", 0}, {"time", "0905"}, {"noteId", "colonless"}},
        Value{{"kind", "meeting"}, {"daysAway", 0}, {"time", "9:05"}},
        Value("meeting")}},
      {"past", {Value{{"kind", "meeting"}, {"daysAway", 0}, {"time", "08:00"}, {"noteId", "n2"}, {"label", 7}}}}};
  const planned::LocalDate day{2026, 3, 2};
  // Only rows kept: kind "meeting", an integer daysAway of 0 (0.0 fails), a time of H:MM or HH:MM
  // with hour below 24 and minute below 60, and a noteId. Both "upcoming" and "past" are read, and
  // non-object entries are skipped. The time is placed on the given day at the offset, so 9:05
  // becomes 09:05+01:00.
  auto rows = planned::timed_rows(horizon, day, 3600);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].noteId, "n1");
  // The label is kept untrimmed, and a non-string label such as 7 becomes empty.
  EXPECT_EQ(rows[0].label, "  Standup ");
  EXPECT_EQ(rows[0].start.to_rfc3339().value(), "2026-03-02T09:05:00+01:00");
  EXPECT_EQ(rows[1].noteId, "n2");
  EXPECT_EQ(rows[1].label, "");
  EXPECT_EQ(rows[1].start.to_rfc3339().value(), "2026-03-02T08:00:00+01:00");

  EXPECT_TRUE(planned::timed_rows(Value::array(), day, 0).empty());
  // A horizon that is not an object, or whose "upcoming" is not a list, yields no rows.
  EXPECT_TRUE(planned::timed_rows(Value{{"upcoming", 1}}, day, 0).empty());
}

TEST(PlannedRows, StartingWindowAndTheLocalDate) {
  const planned::TimedRow row{"n1", "Standup", instant("2026-03-02T09:05:00+01:00")};
  // The row starts at 08:05Z, so as for calendar events it counts as starting from 08:04:30
  // through 08:07:00.
  EXPECT_TRUE(planned::starting({row}, instant("2026-03-02T08:04:29Z")).empty());
  EXPECT_EQ(planned::starting({row}, instant("2026-03-02T08:04:30Z")).size(), 1u);
  EXPECT_EQ(planned::starting({row}, instant("2026-03-02T08:07:00Z")).size(), 1u);
  EXPECT_TRUE(planned::starting({row}, instant("2026-03-02T08:07:01Z")).empty());

  // The argument is in minutes and the result in seconds. -1559 minutes (25 h 59 min) is still
  // accepted, while 1560 (26 h) falls back to 0.
  EXPECT_EQ(planned::offset_seconds(60), 3600);
  EXPECT_EQ(planned::offset_seconds(-1559), -93540);
  EXPECT_EQ(planned::offset_seconds(1560), 0);  // 26:00 is beyond any zone: UTC
  // Adding the offset can move the date: 23:30Z at +1 h is the next day, and 00:30Z at -1 h is the
  // previous one. Instants before 1970 also convert.
  EXPECT_EQ(planned::date_text(planned::local_date(instant("2026-03-01T23:30:00Z"), 3600)), "2026-03-02");
  EXPECT_EQ(planned::date_text(planned::local_date(instant("2026-03-02T00:30:00Z"), -3600)), "2026-03-01");
  EXPECT_EQ(planned::date_text(planned::local_date(instant("1969-12-31T23:00:00Z"), 0)), "1969-12-31");
}

TEST(PlannedDue, FromFifteenMinutesBeforeTheStartToTheEnd) {
  const auto start = instant("2026-03-02T10:00:00Z");
  struct Case {
    int64_t length_min;
    const char* now;
    bool due;
  };
  const std::vector<Case> cases = {
      {30, "2026-03-02T09:44:59Z", false}, {30, "2026-03-02T09:45:00Z", true},
      {30, "2026-03-02T10:30:00Z", true},  {30, "2026-03-02T10:30:01Z", false},
      // At least a minute, also for a length of nothing or less.
      {0, "2026-03-02T10:01:00Z", true},   {0, "2026-03-02T10:01:01Z", false},
      {-5, "2026-03-02T10:01:00Z", true},  {-5, "2026-03-02T10:01:01Z", false},
      // A length far beyond any meeting neither overflows nor ends before now.
      {INT64_MAX, "9999-12-31T23:59:59Z", true},
      {INT64_MAX, "2026-03-02T09:44:59Z", false},
  };
  // A meeting is due from 15 minutes before its start to start plus length. A length of zero or
  // less counts as one minute, ending at 10:01:00. An INT64_MAX length saturates instead of
  // wrapping, so the meeting stays due into year 9999.
  for (const auto& c : cases) EXPECT_EQ(planned::due(start, c.length_min, instant(c.now)), c.due) << c.length_min << " " << c.now;
}

TEST(PlannedDue, CandidatesBeginWithinFifteenMinutesOrBeganAtMostTwelveHoursAgoNearestFirst) {
  const std::vector<planned::TimedRow> rows = {{"ten", "", instant("2026-03-02T10:00:00Z")},
                                               {"nine-fifty", "", instant("2026-03-02T09:50:00Z")},
                                               {"ten-fifteen", "", instant("2026-03-02T10:15:00Z")},
                                               {"also-ten", "", instant("2026-03-02T10:00:00Z")}};
  auto ids = [&](const char* now) {
    std::vector<std::string> out;
    for (const auto& row : planned::near_rows(rows, instant(now))) out.push_back(row.noteId);
    return out;
  };
  using Ids = std::vector<std::string>;
  // At 10:04 the rows sort by distance from now: both 10:00 rows are 4 min away, 10:15 is 11, and
  // 09:50 is 14. Equal distances keep their input order.
  EXPECT_EQ(ids("2026-03-02T10:04:00Z"), (Ids{"ten", "also-ten", "ten-fifteen", "nine-fifty"}));
  EXPECT_EQ(ids("2026-03-02T09:59:59Z"), (Ids{"ten", "also-ten", "nine-fifty"}));  // 10:15 is 16 minutes away
  // At 09:35 only 09:50 is within the 15 minutes ahead, while 10:00 is 25 minutes off.
  EXPECT_EQ(ids("2026-03-02T09:35:00Z"), (Ids{"nine-fifty"}));  // 15 minutes before, not 25
  EXPECT_EQ(ids("2026-03-02T09:34:59Z"), Ids{});
  // At 22:00, 10:15 began 11 h 45 min ago and the 10:00 rows exactly 12 h ago, so all three
  // remain. One second later the 10:00 rows drop out.
  EXPECT_EQ(ids("2026-03-02T22:00:00Z"), (Ids{"ten-fifteen", "ten", "also-ten"}));  // 12 hours after 10:00
  EXPECT_EQ(ids("2026-03-02T22:00:01Z"), (Ids{"ten-fifteen"}));
}

}  // namespace
}  // namespace quillet
