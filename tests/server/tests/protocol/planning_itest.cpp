// The horizon of dated meeting notes and a meeting note's preparation.
#include "support/stand_in.h"

namespace quillet::test_server::testing {
namespace {

class Planning : public StandInTest {
 protected:
  // Returns the id the server gave the note it wrote.
  std::string seed(Json note) {
    return server.put_note({{"email", "ann@example.com"}, {"note", std::move(note)}})["noteId"];
  }
};

TEST_F(Planning, TheHorizonDatesMeetingNotesByTheirOwnClock) {
  const std::string standup =
      seed({{"type", "meeting"}, {"data", {{"scheduledAt", "2026-03-02T09:05:00+01:00"}, {"title", "Standup"}}}});
  const std::string late = seed({{"type", "meeting"}, {"data", {{"scheduledAt", "2026-03-02T08:30:00.5Z"}}}});
  const std::string yesterday = seed({{"type", "meeting"}, {"data", {{"scheduledAt", "2026-03-01T23:00:00Z"}}}});
  seed({{"type", "meeting"}, {"data", {{"scheduledAt", "2026-03-20T09:00:00Z"}}}});  // beyond a week
  seed({{"type", "meeting"}, {"data", {{"scheduledAt", "tomorrow"}}}});
  seed({{"type", "note"}, {"data", {{"scheduledAt", "2026-03-02T10:00:00Z"}}}});
  seed({{"type", "meeting"}, {"data", {{"scheduledAt", "2026-03-02T10:00:00Z"}}}, {"deletedAt", "2026-03-01T00:00:00Z"}});

  // The horizon reads each scheduledAt by the clock written in it. So 09:05+01:00 stays 09:05 and
  // sorts after 08:30Z, although in UTC it is the earlier moment. The unreadable value, the plain
  // note, the deleted meeting and the far meeting appear in neither list.
  Answer answer = send("GET", "/api/notes/horizon?today=2026-03-02");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The label appears only for the note that has a title. daysAway counts calendar days from
  // today, so the 23:00Z meeting of the day before lands in past with -1.
  EXPECT_EQ(answer.body["upcoming"],
            (Json{{{"kind", "meeting"}, {"daysAway", 0}, {"date", "2026-03-02"}, {"time", "08:30"}, {"noteId", late}},
                  {{"kind", "meeting"}, {"daysAway", 0}, {"date", "2026-03-02"}, {"time", "09:05"},
                   {"noteId", standup}, {"label", "Standup"}}}));
  EXPECT_EQ(answer.body["past"], (Json{{{"kind", "meeting"}, {"daysAway", -1}, {"date", "2026-03-01"},
                                        {"time", "23:00"}, {"noteId", yesterday}}}));
  // An impossible calendar day and a missing today parameter are both refused with 400.
  EXPECT_EQ(send("GET", "/api/notes/horizon?today=2026-02-30").status, 400);
  EXPECT_EQ(send("GET", "/api/notes/horizon").status, 400);
}

TEST_F(Planning, APreparationIsWhatWasSetForTheNote) {
  // A meeting note with no preparation set is answered with status none rather than 404.
  const std::string id = seed({{"type", "meeting"}});
  EXPECT_EQ(send("GET", "/api/notes/" + id + "/meeting/prep").body, (Json{{"status", "none"}}));
  // The preparation set through the control endpoint is served back exactly as given.
  server.call("POST", "/__control/meeting-prep", Json{{"noteId", id}, {"prep", {{"status", "ready"}, {"headline", "Hi"}}}}.dump());
  EXPECT_EQ(send("GET", "/api/notes/" + id + "/meeting/prep").body, (Json{{"status", "ready"}, {"headline", "Hi"}}));
  // Twenty-four f characters have the server's id form but name no note, so the answer is 404.
  EXPECT_EQ(send("GET", "/api/notes/" + std::string(24, 'f') + "/meeting/prep").status, 404);
  // A plain note read is not taken for the horizon and the other way round.
  EXPECT_EQ(send("GET", "/api/notes/" + id).body["id"], id);
}

}  // namespace
}  // namespace quillet::test_server::testing
