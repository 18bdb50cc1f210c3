/*
 * Checks how Event::from_value reads a calendar event, given either as a JSON object or as a
 * positional array, and how to_json writes it back. The expected texts are exact, so the field
 * order and the defaults filled in for absent fields are checked as well.
 */
#include "calendar/event.h"

#include <gtest/gtest.h>

namespace quillet::calendar {
namespace {

// The value() call on the parse result means text that is not JSON would throw. Every case here is
// valid JSON, so only the Event reading can fail.
json::Result<Event> read(std::string_view text) { return Event::from_value(json::parse_value(text).value()); }

TEST(EventTest, WritesInTableOrderWithoutNotes) {
  // A null series is left out. A missing title becomes "", and notes never appear in the output. A
  // participant's keys come out sorted whatever their input order. In the array case, positions 0
  // to 5 are key, series, calendarId, title, scheduledAt and lengthMin.
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"key":"k","calendarId":"c","scheduledAt":"s","lengthMin":30,"series":null})",
       R"({"key":"k","calendarId":"c","title":"","scheduledAt":"s","lengthMin":30,"participants":[],)"
       R"("participantsOmitted":0,"noteId":null,"recorded":false})"},
      {R"({"key":"k","calendarId":"c","scheduledAt":"s","lengthMin":-1,"notes":"secret","link":"l",)"
       R"("participants":[{"name":"A","invited":true,"email":"a@x"}],"participantsOmitted":2})",
       R"({"key":"k","calendarId":"c","title":"","scheduledAt":"s","lengthMin":-1,)"
       R"("participants":[{"email":"a@x","invited":true,"name":"A"}],"participantsOmitted":2,"link":"l",)"
       R"("noteId":null,"recorded":false})"},
      {R"(["k","ser","c","t","s",45])",
       R"({"key":"k","series":"ser","calendarId":"c","title":"t","scheduledAt":"s","lengthMin":45,)"
       R"("participants":[],"participantsOmitted":0,"noteId":null,"recorded":false})"},
  };
  for (const auto& c : cases) {
    auto event = read(c.in);
    ASSERT_TRUE(event) << c.in << ": " << event.error().display();
    EXPECT_EQ(event->to_json(), c.out);
  }
  // Neither noteId nor recorded is read from these inputs; set by hand, they are the last two
  // fields written.
  auto with_note = read(R"({"key":"k","calendarId":"c","scheduledAt":"s","lengthMin":1})").value();
  with_note.note_id = "n";
  with_note.recorded = true;
  EXPECT_TRUE(with_note.to_json().ends_with(R"("noteId":"n","recorded":true})"));
}

TEST(EventTest, ReadErrors) {
  // An array needs 12 elements: 4 is reported against that count, and 13 is reported as too many.
  // The float 30.0 is refused for lengthMin. An explicit null is refused for title and
  // participants, although both may be left out.
  struct Case {
    std::string in, error;
  } cases[] = {
      {R"({"key":"k","calendarId":"c","scheduledAt":"s"})", "missing field `lengthMin`"},
      {R"({"key":"k","scheduledAt":"s"})", "missing field `calendarId`"},
      {R"({"key":"k","calendarId":"c","scheduledAt":"s","lengthMin":30.0})",
       "invalid type: floating point `30.0`, expected i64"},
      {R"({"key":"k","calendarId":"c","scheduledAt":"s","lengthMin":1,"title":null})",
       "invalid type: null, expected a string"},
      {R"({"key":"k","calendarId":"c","scheduledAt":"s","lengthMin":1,"participants":null})",
       "invalid type: null, expected a sequence"},
      {R"(["k",null,"c","t"])", "invalid length 4, expected struct Event with 12 elements"},
      {R"(["k",null,"c","t","s",1,[],0,null,null,null,false,1])",
       "invalid length 13, expected fewer elements in array"},
      {R"("k")", "invalid type: string \"k\", expected struct Event"},
  };
  for (const auto& c : cases) {
    auto r = read(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.error) << c.in;
  }
}

}  // namespace
}  // namespace quillet::calendar
