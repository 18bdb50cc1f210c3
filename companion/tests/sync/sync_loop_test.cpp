// The loop's delays, with an injected clock and a server that cannot be
// reached (every cycle fails as offline).
#include "app/session.h"
#include "support/app_fixture.h"
#include "support/fake_timer.h"
#include "sync/loop.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace std::chrono_literals;
using quillet::test::AppFixture;

namespace {

TEST(NextDelay, FollowsFailuresPendingRowsAndMore) {
  std::uint32_t failures = 0;
  library::PassResult failed{false, true, false};
  std::vector<std::chrono::seconds> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(library::next_delay(failed, failures));
  EXPECT_EQ(seen, (std::vector<std::chrono::seconds>{10s, 20s, 40s, 80s, 120s, 120s}));
  // Failed with queued changes: 10 s whatever the count; the count still grows.
  EXPECT_EQ(library::next_delay({false, true, true}, failures), 10s);
  EXPECT_EQ(failures, 7u);
  // "more" counts only when nothing failed.
  EXPECT_EQ(library::next_delay({true, true, false}, failures), 120s);
  EXPECT_EQ(library::next_delay({true, false, false}, failures), 0s);
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(library::next_delay({false, false, false}, failures), 30s);
  failures = UINT32_MAX;
  EXPECT_EQ(library::next_delay(failed, failures), 120s);
  EXPECT_EQ(failures, UINT32_MAX);
}

class SyncLoopTest : public ::testing::Test {
 protected:
  SyncLoopTest() : fx(quillet::test::unreachable_base_url(), {1000ms, 500ms}) {}
  // Declared before the fixture, so the loop that waits on it has stopped
  // with the runtime before the clock goes away.
  quillet::test::FakeLoopTimer timer{3};
  AppFixture fx;
  std::string owner = quillet::test::hex_id(0x51);
};

TEST_F(SyncLoopTest, SignedOutWaitsThirtySecondsAndStartsOnlyAfterTheRestore) {
  fx.runtime->spawn(library::load_library(*fx.app, timer));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(timer.delays().empty());  // the restore has not finished
  fx.state->mark_restored();
  ASSERT_TRUE(AppFixture::eventually([&] { return timer.delays().size() == 3; }));
  EXPECT_EQ(timer.delays(), (std::vector<std::chrono::seconds>{30s, 30s, 30s}));
  EXPECT_TRUE(fx.libraries->opened(owner).empty());
}

TEST_F(SyncLoopTest, BacksOffAfterFailuresAndShortensForQueuedChanges) {
  session::set_session(*fx.app, state::Session{"tok", std::nullopt, owner});
  fx.state->mark_restored();
  timer.release(5);
  fx.runtime->spawn(library::load_library(*fx.app, timer));
  ASSERT_TRUE(AppFixture::eventually([&] { return timer.delays().size() == 5; }, 20s));
  EXPECT_EQ(timer.delays(), (std::vector<std::chrono::seconds>{10s, 20s, 40s, 80s, 120s}));
  auto store = *fx.libraries->open(owner, std::nullopt);
  EXPECT_EQ(store->get_sync_state("sync_error"), "retrying");
  EXPECT_FALSE(fx.shell.events("library-status").empty());

  auto note = api::models::Note::from_json(R"({"id":"local-1","text":"x","createdAt":"2026-01-01T00:00:00Z",)"
                                           R"("updatedAt":"2026-01-01T00:00:00Z","activityAt":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(store->write_local(*note, "create", false, std::nullopt));
  timer.release(2);
  ASSERT_TRUE(AppFixture::eventually([&] { return timer.delays().size() == 7; }, 20s));
  auto delays = timer.delays();
  EXPECT_EQ(delays[5], 10s);
  EXPECT_EQ(delays[6], 10s);
}

TEST_F(SyncLoopTest, APassThatThrowsCountsAsFailedAndTheLoopGoesOn) {
  session::set_session(*fx.app, state::Session{"tok", std::nullopt, owner});
  fx.state->mark_restored();
  fx.shell.failing_status_events = 2;  // the first two passes end by an exception
  fx.runtime->spawn(library::load_library(*fx.app, timer));
  ASSERT_TRUE(AppFixture::eventually([&] { return timer.delays().size() == 3; }, 20s));
  EXPECT_EQ(timer.delays(), (std::vector<std::chrono::seconds>{10s, 20s, 40s}));
  EXPECT_FALSE(fx.shell.events("library-status").empty());  // the third pass ran to its end
}

}  // namespace
