// The meeting-note search of calendar views, and a fault that lets the
// first requests pass.
#include "support/stand_in.h"

namespace quillet::test_server::testing {
namespace {

class NoteSearch : public StandInTest {
 protected:
  // Writes the note straight into the signed-in account's library through the test server, with no
  // pushed operation.
  void seed(Json note) { server.put_note({{"email", "ann@example.com"}, {"note", std::move(note)}}); }
  // Returns the calendarKey of each note the search answers, in the order served, and records a
  // failure for any status other than 200.
  std::vector<std::string> keys_found(const std::string& query) {
    Answer answer = send("GET", "/api/notes?" + query);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> keys;
    for (const auto& note : answer.body["notes"]) keys.push_back(note["data"]["calendarKey"]);
    return keys;
  }
};

TEST_F(NoteSearch, FindsLiveMeetingNotesOfTheGivenKeys) {
  seed({{"type", "meeting"}, {"data", {{"calendarKey", "aa"}}}});
  seed({{"type", "meeting"}, {"data", {{"calendarKey", "bb"}, {"status", "done"}}}});
  seed({{"type", "meeting"}, {"data", {{"calendarKey", "cc"}}}});
  seed({{"type", "note"}, {"data", {{"calendarKey", "aa"}}}});
  seed({{"type", "meeting"}, {"data", {{"calendarKey", "aa"}}}, {"deletedAt", "2026-01-01T00:00:00Z"}});

  // Repeating l.calendarKey asks for several keys. The done meeting with key bb is found, but the
  // plain note and the deleted meeting with key aa are not, and the sort keeps the check
  // independent of the served order.
  auto found = keys_found("type=meeting&limit=100&l.calendarKey=aa&l.calendarKey=bb");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"aa", "bb"}));
  EXPECT_EQ(keys_found("type=meeting&limit=1&l.calendarKey=aa&l.calendarKey=bb").size(), 1u);
  // With no l.calendarKey filter, nothing is found.
  EXPECT_TRUE(keys_found("type=meeting").empty());
  EXPECT_EQ(send("GET", "/api/notes?type=meeting&limit=0").status, 400);
}

TEST_F(NoteSearch, AFaultCanLetTheFirstRequestsPass) {
  // With after set to 2, the first two matching requests pass. The fourth succeeds again, so here
  // the fault answers only one request.
  server.add_fault({{"path", "/api/notes"}, {"method", "GET"}, {"after", 2}, {"status", 503}});
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(send("GET", "/api/notes?type=meeting").status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 503, 200}));
}

}  // namespace
}  // namespace quillet::test_server::testing
