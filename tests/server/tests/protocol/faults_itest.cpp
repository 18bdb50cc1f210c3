// Faults that hit a share of the requests, drawn from a seed so that a run
// can be repeated.
#include "support/stand_in.h"

namespace quillet::test_server::testing {
namespace {

class Faults : public StandInTest {
 protected:
  // The statuses of 40 profile reads under a fault that hits about half.
  std::vector<int> statuses(std::uint64_t seed) {
    server.clear_faults();
    server.call("POST", "/__control/faults/seed", Json{{"seed", seed}}.dump());
    server.add_fault({{"path", "/api/*"}, {"status", 503}, {"chance", 0.5}, {"count", 1000}});
    std::vector<int> out;
    for (int i = 0; i < 40; ++i) out.push_back(send("GET", "/api/profile").status);
    return out;
  }
};

TEST_F(Faults, AChanceFaultHitsSomeRequestsTheSameWayForTheSameSeed) {
  std::vector<int> first = statuses(7);
  auto hits = std::count(first.begin(), first.end(), 503);
  EXPECT_GT(hits, 5);
  EXPECT_LT(hits, 35);
  EXPECT_EQ(std::count(first.begin(), first.end(), 200), 40 - hits);
  EXPECT_EQ(statuses(7), first);
  EXPECT_NE(statuses(8), first);
}

TEST_F(Faults, ManyNotesCanBeSeededAtOnce) {
  Json notes = Json::array();
  for (int i = 0; i < 250; ++i) notes.push_back({{"text", "note " + std::to_string(i)}});
  EXPECT_EQ(server.put_note({{"email", "ann@example.com"}, {"notes", notes}})["written"], 250);
  Answer page = send("GET", "/api/sync/bootstrap");
  EXPECT_EQ(page.body["events"].size(), 100u);
  EXPECT_EQ(page.body["complete"], false);
}

}  // namespace
}  // namespace quillet::test_server::testing
