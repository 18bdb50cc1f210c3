// The "calendars" answer over a folder of .ics files, at a fixed moment.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "QuilletRecorder/calendar_snapshot.h"
#include "QuilletRecorder/ics_calendars.h"

namespace quillet::recorder {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kNow = 1772442000;  // Monday 2 March 2026, 09:00 UTC

// A temporary folder made by mkdtemp under the system temp directory; its destructor deletes it
// together with every file the test wrote into it.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "quillet-calendars.XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why the pattern is a mutable string.
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  // The std::ofstream temporary is closed at the end of the statement, so the file is complete
  // before any later read.
  void write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name) << text; }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Wraps header lines and VEVENT blocks in a VCALENDAR with the CRLF line endings of iCalendar
// text.
std::string calendar(const std::string& header, const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + header + events + "END:VCALENDAR\r\n";
}

std::string vevent(const std::string& body) { return "BEGIN:VEVENT\r\n" + body + "END:VEVENT\r\n"; }

const std::string kTeam = calendar(
    "X-WR-CALNAME:me@example.com\r\nCOLOR:#3366CC\r\n",
    // Mondays, Wednesdays and Fridays at 10:00; Wednesday is cancelled, Friday moved to 14:00.
    vevent("UID:standup-1\r\nSUMMARY:Standup\r\nDTSTART:20260223T100000Z\r\nDTEND:20260223T101500Z\r\n"
           "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=12\r\nEXDATE:20260304T100000Z\r\n"
           "ORGANIZER;CN=Alice:mailto:alice@example.com\r\n"
           "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n"
           "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:Bob@Example.com\r\n"
           "ATTENDEE;CN=Alice:mailto:ALICE@example.com\r\n"
           "ATTENDEE;CUTYPE=ROOM;CN=Room 1:mailto:room1@example.com\r\n"
           "LOCATION:https://acme.zoom.us/j/123?pwd=x.\r\n") +
        vevent("UID:standup-1\r\nRECURRENCE-ID:20260306T100000Z\r\nSUMMARY:Standup (moved)\r\n"
               "DTSTART:20260306T140000Z\r\nDTEND:20260306T141500Z\r\n") +
        vevent("UID:offsite\r\nSUMMARY:Offsite\r\nDTSTART;VALUE=DATE:20260303\r\nDTEND;VALUE=DATE:20260304\r\n") +
        vevent("UID:declined\r\nSUMMARY:Declined\r\nDTSTART:20260302T120000Z\r\nDTEND:20260302T130000Z\r\n"
               "ATTENDEE;PARTSTAT=DECLINED:mailto:ME@example.com\r\nATTENDEE:mailto:x@example.com\r\n") +
        vevent("UID:cancelled\r\nSUMMARY:Cancelled\r\nSTATUS:CANCELLED\r\nDTSTART:20260302T120000Z\r\n"
               "DTEND:20260302T130000Z\r\n") +
        vevent("UID:ended\r\nSUMMARY:Ended now\r\nDTSTART:20260302T083000Z\r\nDTEND:20260302T090000Z\r\n") +
        vevent("UID:running\r\nSUMMARY:Began 59 minutes ago\r\nDTSTART:20260302T080100Z\r\n"
               "DTEND:20260302T093000Z\r\nURL:https://meet.google.com@evil.example/abc\r\n"
               "DESCRIPTION:  \\n Notes with https://notzoom.us/x and https://zoom.us.evil.example/j/1 \\n\r\n") +
        vevent("UID:long\r\nSUMMARY:Two days\r\nDTSTART:20260303T000000Z\r\nDTEND:20260305T000000Z\r\n") +
        vevent("UID:short\r\nSUMMARY:Three minutes\r\nDTSTART:20260302T110000Z\r\nDTEND:20260302T110300Z\r\n"
               "DESCRIPTION:   \\n  \r\n") +
        vevent("UID:later\r\nSUMMARY:Next month\r\nDTSTART:20260401T100000Z\r\nDTEND:20260401T110000Z\r\n"));

std::string crowd(const std::string& uid, const std::string& start, int count, const std::string& name_fill,
                  const std::string& mail_fill) {
  std::string body = "UID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDTEND:" + start + "\r\n";
  for (int i = 0; i < count; ++i) {
    std::string name = name_fill.empty() ? std::string(1, static_cast<char>('a' + i % 26)) : std::to_string(i) + name_fill;
    std::string mail = mail_fill.empty() ? "" : std::to_string(i) + mail_fill;
    body += "ATTENDEE;CN=\"" + name + "\":" + (mail.empty() ? "urn:x-none:" + std::to_string(i) : "mailto:" + mail) + "\r\n";
  }
  return vevent(body);
}

json participant(const std::string& name, const std::string& email = "") {
  json p = {{"name", name}, {"invited", true}};
  if (!email.empty()) p["email"] = email;
  return p;
}

// Of kTeam, the answer keeps five events: running, the Monday standup, short, long and the moved
// Friday. The all-day, declined, cancelled, ending-at-kNow and next-month events, and the excluded
// Wednesday, are absent.
TEST(CalendarSnapshotTest, AnswersTheFolderExactly) {
  Folder folder;
  folder.write("team.ics", kTeam);
  folder.write("other.ics", calendar("", vevent("UID:o\r\nSUMMARY:Other\r\nDTSTART:20260302T100000Z\r\n"
                                                  "DTEND:20260302T110000Z\r\n")));
  IcsCalendars store(folder.path());
  // The options read as selected ids, an optional exclusion list and a meetings-only flag.
  json answer = calendars_message(store, {{"team"}, std::nullopt, false}, kNow);

  // The calendar's owner and the room resource are left out, addresses are lowercased, and the
  // organizer, who is also an attendee written in other letter case, is listed once.
  json standup_participants = json::array({participant("Bob", "bob@example.com"),
                                           participant("Alice", "alice@example.com")});
  std::string series = event_key("team", "standup-1", std::nullopt);
  // Calendars are listed by id; a file without a name uses its id as the name and an empty colour,
  // and colours are lowercased. The three-minute event reports 5 minutes and the two-day event
  // 720. Whitespace-only notes are dropped, and the trailing full stop of the location link is not
  // part of it.
  json expected = {
      {"type", "calendars"},
      {"permission", "granted"},
      {"calendars", json::array({{{"id", "other"}, {"name", "other"}, {"source", "Calendar files"}, {"color", ""}},
                                 {{"id", "team"}, {"name", "me@example.com"}, {"source", "Calendar files"},
                                  {"color", "#3366cc"}}})},
      {"events",
       json::array({
           {{"key", event_key("team", "running", std::nullopt)}, {"calendarId", "team"},
            {"title", "Began 59 minutes ago"}, {"scheduledAt", "2026-03-02T08:01:00Z"}, {"lengthMin", 89},
            {"participants", json::array()}, {"participantsOmitted", 0},
            {"notes", "Notes with https://notzoom.us/x and https://zoom.us.evil.example/j/1"}},
           {{"key", "0ec745c3bb26922c90bee19161d7502c6262839883fd941aae15ab471314e69f"}, {"calendarId", "team"},
            {"title", "Standup"}, {"scheduledAt", "2026-03-02T10:00:00Z"}, {"lengthMin", 15},
            {"participants", standup_participants}, {"participantsOmitted", 0},
            {"series", "c93a4736170ba8110386280c16b15945efc19ead11cb66ba41a4f8127d595a39"},
            {"link", "https://acme.zoom.us/j/123?pwd=x"}},
           {{"key", event_key("team", "short", std::nullopt)}, {"calendarId", "team"}, {"title", "Three minutes"},
            {"scheduledAt", "2026-03-02T11:00:00Z"}, {"lengthMin", 5}, {"participants", json::array()},
            {"participantsOmitted", 0}},
           {{"key", event_key("team", "long", std::nullopt)}, {"calendarId", "team"}, {"title", "Two days"},
            {"scheduledAt", "2026-03-03T00:00:00Z"}, {"lengthMin", 720}, {"participants", json::array()},
            {"participantsOmitted", 0}},
           // The moved Friday keeps its original start in its key; Wednesday is gone.
           {{"key", event_key("team", "standup-1", 1772791200)}, {"calendarId", "team"}, {"title", "Standup (moved)"},
            {"scheduledAt", "2026-03-06T14:00:00Z"}, {"lengthMin", 15}, {"participants", json::array()},
            {"participantsOmitted", 0}, {"series", series}},
       })},
  };
  EXPECT_EQ(answer, expected) << answer.dump(1);
  // Pins event_key's output for the series to a fixed value, so a change in how keys are formed
  // fails here.
  EXPECT_EQ(series, "c93a4736170ba8110386280c16b15945efc19ead11cb66ba41a4f8127d595a39");

  // Only meetings: the standup (link) and nothing without others or a link.
  json meetings = calendars_message(store, {{"team"}, std::nullopt, true}, kNow);
  ASSERT_EQ(meetings["events"].size(), 1u);
  EXPECT_EQ(meetings["events"][0]["title"], "Standup");

  // Excluded replaces selected; an empty exclusion reads everything, no selection reads nothing.
  EXPECT_EQ(calendars_message(store, {{}, std::vector<std::string>{}, false}, kNow)["events"].size(), 6u);
  json none = calendars_message(store, {{}, std::nullopt, false}, kNow);
  EXPECT_EQ(none["events"], json::array());
  EXPECT_EQ(none["calendars"].size(), 2u);
  // Exclusion wins over selection: with team both selected and excluded, only other's event
  // remains.
  EXPECT_EQ(calendars_message(store, {{"team"}, std::vector<std::string>{"team"}, false}, kNow)["events"].size(), 1u);
}

TEST(CalendarSnapshotTest, LimitsParticipantsByCountAndSize) {
  Folder folder;
  std::string name_200(198, 'n');   // with the index: 199 or 200 bytes
  std::string mail_249 = std::string(240, 'm') + "@x.com";  // with the index: 247 to 249 bytes
  folder.write("crowd.ics", calendar("", crowd("many", "20260302T100000Z", 80, "", "") +
                                            crowd("big", "20260302T110000Z", 10, name_200, mail_249)));
  IcsCalendars store(folder.path());
  json events = calendars_message(store, {{"crowd"}, std::nullopt, false}, kNow)["events"];
  ASSERT_EQ(events.size(), 2u);
  // 80 attendees are cut to the first 50, with 30 counted as omitted; an attendee without an
  // address gets no email key.
  EXPECT_EQ(events[0]["participants"].size(), 50u);
  EXPECT_EQ(events[0]["participantsOmitted"], 30);
  EXPECT_EQ(events[0]["participants"][0], participant("a"));
  // With name and address together near 450 bytes, only six of ten fit, so a size budget cuts the
  // list well before the count of 50.
  EXPECT_EQ(events[1]["participants"].size(), 6u);
  EXPECT_EQ(events[1]["participantsOmitted"], 4);
  EXPECT_EQ(events[1]["participants"][0]["email"], "0" + mail_249);
}

TEST(CalendarSnapshotTest, SendsTheTwoHundredEarliestEvents) {
  Folder folder;
  std::string events;
  // Events are written latest first, so the answer's order must come from sorting by start, not
  // from file order.
  for (int i = 249; i >= 0; --i) {
    char start[32];
    // Event i starts on day 3 + i / 100 at hour (i % 100) / 10 and minute 5 × (i % 10), so e0 is
    // the earliest and e249 the latest.
    std::snprintf(start, sizeof start, "202603%02dT%02d%02d00Z", 3 + i / 100, (i % 100) / 10, (i % 10) * 5);
    events += vevent("UID:e" + std::to_string(i) + "\r\nDTSTART:" + start + "\r\nDTEND:" + start + "\r\n");
  }
  folder.write("busy.ics", calendar("", events));
  IcsCalendars store(folder.path());
  json answer = calendars_message(store, {{"busy"}, std::nullopt, false}, kNow)["events"];
  // All 250 are after kNow, but only the 200 earliest, e0 to e199, are sent.
  ASSERT_EQ(answer.size(), 200u);
  EXPECT_EQ(answer[0]["key"], event_key("busy", "e0", std::nullopt));
  EXPECT_EQ(answer[199]["key"], event_key("busy", "e199", std::nullopt));
  // An event without SUMMARY gets an empty title.
  EXPECT_EQ(answer[0]["title"], "");
}

std::string attendees(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "ATTENDEE;CN=Guest " + std::to_string(i) + ":mailto:g" + std::to_string(i) + "@example.com\r\n";
  return lines;
}

// One recurring event whose start equals its end, with the given RRULE and `guests` attendees.
std::string series(const std::string& uid, const std::string& start, const std::string& rule, int guests = 0) {
  return vevent("UID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDTEND:" + start + "\r\nRRULE:" + rule +
                "\r\n" + attendees(guests));
}

// Rules that describe millions of occurrences, or that the rule library would
// step through for minutes, are cut short; the file's other events still count.
TEST(CalendarSnapshotTest, HostileRulesAreCutShort) {
  const int64_t from = kNow - 3600;
  // The window runs from an hour before kNow to a week (604800 s) after it.
  const int64_t to = kNow + 604800;
  const std::string meeting = vevent("UID:real\r\nSUMMARY:Real\r\nDTSTART:20260302T100000Z\r\nDTEND:20260302T110000Z\r\n");
  struct Case {
    const char* what;
    std::string event;
    size_t occurrences;
  };
  // Only the endless series starting shortly before the window yields occurrences, capped at
  // kMaxEvents; the rules stepping from far back, over an impossible day, or second by second
  // through whole days yield none.
  const Case cases[] = {
      {"every second, without a count, 200 guests", series("s", "20260101T000000Z", "FREQ=SECONDLY", 200), kMaxEvents},
      {"two billion seconds from 1971", series("c", "19710101T000000Z", "FREQ=SECONDLY;COUNT=2000000000"), 0},
      {"every hour of 30 February", series("f", "19710101T000000Z", "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30"), 0},
      {"every second of Mondays", series("m", "20260101T000000Z", "FREQ=SECONDLY;BYDAY=MO"), 0},
  };
  for (const auto& c : cases) {
    auto found = ics_occurrences(calendar("", c.event + meeting), "cal", "", from, to);
    size_t hostile = 0;
    for (const auto& occurrence : found) {
      if (occurrence.details->item_id != "real") {
        ++hostile;
        // Comparing shared_ptrs compares pointers: every occurrence of a series shares one details
        // object, even with 200 guests on each.
        EXPECT_EQ(occurrence.details, found.front().details) << c.what;  // one copy of the details
      }
    }
    EXPECT_EQ(hostile, c.occurrences) << c.what;
    // The ordinary event in the same text still appears exactly once, whatever the other series
    // did.
    EXPECT_EQ(found.size() - hostile, 1u) << c.what;
  }

  // The 200 kept of an endless series are its earliest in the window (a moment
  // that only touches its start does not overlap it).
  auto seconds = ics_occurrences(calendar("", series("s", "20260101T000000Z", "FREQ=SECONDLY")), "cal", "", from, to);
  ASSERT_EQ(seconds.size(), kMaxEvents);
  EXPECT_EQ(seconds.front().start, from + 1);
  // The kept occurrences are consecutive seconds, from + 1 through from + 200.
  EXPECT_EQ(seconds.back().start, from + 200);
}

TEST(CalendarSnapshotTest, OneTextSharesItsStepBudgetAmongItsSeries) {
  // About 790 daily steps from 1 January 2024 to the window each.
  const std::string daily = "FREQ=DAILY;COUNT=100000";
  std::string text = calendar("", series("a", "20240101T090000Z", daily) + series("b", "20240101T090000Z", daily) +
                                      series("c", "20240101T090000Z", daily) +
                                      vevent("UID:single\r\nDTSTART:20260303T100000Z\r\nDTEND:20260303T103000Z\r\n"));
  ExpansionLimits limits;
  limits.steps_per_event = 1000;
  // Each series may take 1000 steps, but the text as a whole only 1700: a and b use about 790 each
  // and get their week of 7 daily occurrences, which leaves too few for c to yield any. The single
  // event is unaffected.
  limits.steps_per_text = 1700;
  std::map<std::string, int> per_event;
  for (const auto& occurrence : ics_occurrences(text, "cal", "", kNow - 3600, kNow + 604800, limits)) {
    ++per_event[occurrence.details->item_id];
  }
  EXPECT_EQ(per_event, (std::map<std::string, int>{{"a", 7}, {"b", 7}, {"single", 1}}));
}

TEST(CalendarSnapshotTest, AcceptsOnlyMeetingServiceLinks) {
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
  // Only http or https links, in either case, whose host is a meeting service or a subdomain of
  // one count; look-alike hosts, a host placed after an @, other schemes and earlier non-meeting
  // links are passed over.
  const Case cases[] = {
      {"join https://meet.google.com/abc-defg-hij now", "https://meet.google.com/abc-defg-hij"},
      {"HTTP://Teams.Microsoft.com/l/meetup", "HTTP://Teams.Microsoft.com/l/meetup"},
      {"https://company.webex.com/meet/x", "https://company.webex.com/meet/x"},
      {"https://notzoom.us/j/1", std::nullopt},
      {"https://zoom.us.evil.example/j/1", std::nullopt},
      {"https://zoom.us@evil.example/j/1", std::nullopt},
      {"mailto:someone@zoom.us", std::nullopt},
      {"file:///zoom.us/j/1", std::nullopt},
      {"ftp://zoom.us/j/1", std::nullopt},
      {"first https://example.com then https://us02web.zoom.us/j/9", "https://us02web.zoom.us/j/9"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_link({c.text}), c.link) << c.text;
  // The link may come from any of several texts; empty ones and ones without a link are passed
  // over.
  EXPECT_EQ(meeting_link({"", "no link", "https://zoomgov.com/j/1"}), "https://zoomgov.com/j/1");
}

TEST(CalendarSnapshotTest, CutsTextsAtWholeCharacters) {
  EXPECT_EQ(bounded("abc", 3), "abc");
  EXPECT_EQ(bounded("ab\xC3\xA9", 3), "ab");              // é needs two bytes
  EXPECT_EQ(bounded("e\xCC\x81x", 2), "");                // e + combining accent is one character
  // Seven bytes hold one four-byte character but not two, and the second is dropped whole.
  EXPECT_EQ(bounded("\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D", 7), "\xF0\x9F\x91\x8D");
  EventDetails details;
  // 149 a's, then e plus a combining accent, then zzz: the title is cut after the whole
  // e-with-accent, never between the e and its accent.
  details.title = std::string(149, 'a') + "e\xCC\x81" + "zzz";
  // An invalid byte in the notes becomes the replacement character below.
  details.notes = "\xFF bad bytes";
  CalendarEvent event{std::make_shared<EventDetails>(details), std::nullopt, 0, 600};
  json value = event_value(event);
  EXPECT_EQ(value["title"], std::string(149, 'a') + "e\xCC\x81");
  EXPECT_EQ(value["notes"], "\xEF\xBF\xBD bad bytes");  // carried as text, never dropped
}

}  // namespace
}  // namespace quillet::recorder
