// The spare window pool against a recording window system: labels, spares
// built after their delay and the user's pause, taking, delivering, resets
// and destroyed windows, and the record of what each window shows.
#include "windows/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace quillet::pool {
namespace {

using namespace std::chrono_literals;

class FakeShell final : public PoolShell {
 public:
  bool exists(const std::string& label) override {
    std::lock_guard lock(mutex);
    return windows.contains(label);
  }
  void destroy(const std::string& label) override {
    std::lock_guard lock(mutex);
    windows.erase(label);
    destroyed.push_back(label);
  }
  std::optional<std::string> build(const std::string& label, SpareKind kind) override {
    if (auto hook = std::exchange(on_build, nullptr)) hook();
    std::lock_guard lock(mutex);
    built.emplace_back(label, kind);
    if (fail_builds) return "no display";
    windows.insert(label);
    return std::nullopt;
  }
  bool emit(const std::string& label, std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back(label + " " + std::string(event) + " " + payload.dump());
    return emits_work;
  }
  bool signed_in() override { return signed_in_flag.load(); }
  std::chrono::milliseconds input_idle() override { return idle.load(); }

  std::size_t builds() {
    std::lock_guard lock(mutex);
    return built.size();
  }

  std::mutex mutex;
  std::set<std::string> windows;
  std::vector<std::pair<std::string, SpareKind>> built;
  std::vector<std::string> destroyed;
  std::vector<std::string> emitted;
  std::function<void()> on_build;  // runs once, at the start of the next build
  bool fail_builds = false;
  bool emits_work = true;
  std::atomic<bool> signed_in_flag{true};
  std::atomic<std::chrono::milliseconds> idle{10s};
};

constexpr Pacing kFast{.after_take = 30ms, .after_reset = 60ms, .hurried = 5ms, .poll = 2ms,
                       .idle_needed = 20ms, .idle_wait_limit = 150ms};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  return done();
}

TEST(WindowPool, LabelsShareOneCounterFromOne) {
  FakeShell shell;
  Pool pool(shell, kFast);
  EXPECT_EQ(pool.next_label(SpareKind::Note), "note-spare-1");
  EXPECT_EQ(pool.next_label(SpareKind::Compose), "compose-2");
  EXPECT_EQ(pool.next_label(SpareKind::Note), "note-spare-3");
}

TEST(WindowPool, ASpareIsTakenOnlyOnceItsPageIsReadyAndIsThenReplaced) {
  FakeShell shell;
  Pool pool(shell, kFast);
  pool.reset();  // signed in: both kinds are scheduled
  ASSERT_TRUE(eventually([&] { return shell.builds() == 2; }));
  std::string note_spare;
  for (const auto& [label, kind] : shell.built)
    if (kind == SpareKind::Note) note_spare = label;
  ASSERT_TRUE(note_spare.starts_with("note-spare-"));

  // Not ready yet: nothing is taken and no second build starts.
  EXPECT_EQ(pool.take(SpareKind::Note), std::nullopt);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shell.builds(), 2u);

  pool.spare_ready(note_spare);
  EXPECT_EQ(pool.take(SpareKind::Note), note_spare);
  EXPECT_EQ(pool.take(SpareKind::Note), std::nullopt);  // the second opening builds its own
  ASSERT_TRUE(eventually([&] { return shell.builds() == 3; }));
  EXPECT_EQ(shell.built.back().second, SpareKind::Note);
}

TEST(WindowPool, APageReadyBeforeItsBuildReturnedMakesAReadySpare) {
  FakeShell shell;
  Pool pool(shell, kFast);
  shell.on_build = [&] { pool.spare_ready("compose-1"); };  // the page answers while its build still runs
  pool.schedule(SpareKind::Compose, 0ms);
  std::optional<std::string> taken;
  ASSERT_TRUE(eventually([&] {
    if (!taken) taken = pool.take(SpareKind::Compose);
    return taken.has_value();
  }));
  EXPECT_EQ(taken, "compose-1");
}

TEST(WindowPool, DeliveringSendsTheContentOrDestroysASpareThatCannotReceiveIt) {
  FakeShell shell;
  Pool pool(shell, kFast);
  pool.schedule(SpareKind::Compose, 0ms);
  ASSERT_TRUE(eventually([&] { return shell.builds() == 1; }));
  // The builder records its window as the spare just after the build returns.
  std::this_thread::sleep_for(50ms);
  const std::string spare = shell.built[0].first;
  pool.spare_ready(spare);
  EXPECT_EQ(pool.deliver(SpareKind::Compose, json::Value{{"text", "hi"}}), spare);
  EXPECT_EQ(shell.emitted, std::vector<std::string>{spare + R"( compose-load {"text":"hi"})"});

  ASSERT_TRUE(eventually([&] { return shell.builds() == 2; }));
  std::this_thread::sleep_for(50ms);
  const std::string next = shell.built[1].first;
  pool.spare_ready(next);
  shell.emits_work = false;
  EXPECT_EQ(pool.deliver(SpareKind::Compose, json::Value{{"text", "hi"}}), std::nullopt);
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{next});
}

TEST(WindowPool, AResetDropsTheSparesAndABuildUnderWayAndSchedulesOnlyWhenSignedIn) {
  FakeShell shell;
  Pool pool(shell, kFast);
  pool.schedule(SpareKind::Note, 0ms);
  ASSERT_TRUE(eventually([&] { return shell.builds() == 1; }));
  const std::string first = shell.built[0].first;

  shell.signed_in_flag = false;
  pool.reset();
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{first});
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(shell.builds(), 1u);  // signed out: nothing is built

  // A reset while a build waits for its delay: nothing is built.
  shell.signed_in_flag = true;
  pool.schedule(SpareKind::Note, 40ms);
  shell.signed_in_flag = false;
  pool.reset();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(shell.builds(), 1u);

  // A reset while the window is being built: it is destroyed, not kept, and
  // the reset schedules no second build of that kind.
  shell.signed_in_flag = true;
  shell.on_build = [&] { pool.reset(); };
  pool.schedule(SpareKind::Note, 0ms);
  ASSERT_TRUE(eventually([&] { return shell.builds() == 3; }));  // the stale note and the reset's compose spare
  ASSERT_TRUE(eventually([&] { return shell.destroyed.size() == 2; }));
  EXPECT_EQ(shell.built[1].second, SpareKind::Note);
  EXPECT_EQ(shell.destroyed.back(), shell.built[1].first);
  EXPECT_EQ(shell.built[2].second, SpareKind::Compose);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(shell.builds(), 3u);
}

TEST(WindowPool, ABuildWaitsForAPauseInTypingButNotForever) {
  FakeShell shell;
  shell.idle = 0ms;  // the user never stops typing
  Pool pool(shell, kFast);
  const auto began = std::chrono::steady_clock::now();
  pool.schedule(SpareKind::Note, 0ms);
  ASSERT_TRUE(eventually([&] { return shell.builds() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - began, kFast.idle_wait_limit);
}

TEST(WindowPool, AFailedBuildLeavesTheSlotEmptyUntilTheNextSchedule) {
  FakeShell shell;
  shell.fail_builds = true;
  Pool pool(shell, kFast);
  pool.schedule(SpareKind::Note, 0ms);
  ASSERT_TRUE(eventually([&] { return shell.builds() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shell.builds(), 1u);
  shell.fail_builds = false;
  pool.schedule(SpareKind::Note, 0ms);  // the failure cleared the building flag
  ASSERT_TRUE(eventually([&] { return shell.builds() == 2; }));
}

TEST(WindowPool, ADestroyedWindowLeavesTheRecordAndASpareIsReplaced) {
  FakeShell shell;
  Pool pool(shell, kFast);
  shell.windows = {"note-a", "tag-61", "compose-9"};
  pool.remember("a", "note-a");
  pool.remember("b", "note-a");
  pool.remember_tag("a", "tag-61");
  pool.assign("note-a", std::string("w1"));
  pool.set_compose_window("compose-9");
  EXPECT_EQ(pool.note_window("b"), "note-a");
  EXPECT_EQ(pool.assigned("tag-61"), (Bound{Bound::Type::Tag, "a"}));
  EXPECT_EQ(pool.contents().size(), 3u);

  pool.window_gone("note-a");
  pool.window_gone("compose-9");
  EXPECT_EQ(pool.note_window("a"), std::nullopt);
  EXPECT_EQ(pool.note_window("b"), std::nullopt);
  EXPECT_EQ(pool.workspace_for("note-a"), std::nullopt);
  EXPECT_EQ(pool.compose_window(), std::nullopt);
  EXPECT_EQ(pool.tag_window("a"), "tag-61");
  // A window that no longer exists is not answered even while the record still names it.
  shell.windows.erase("tag-61");
  EXPECT_EQ(pool.tag_window("a"), std::nullopt);

  pool.schedule(SpareKind::Note, 0ms);
  ASSERT_TRUE(eventually([&] { return shell.builds() == 1; }));
  pool.window_gone(shell.built[0].first);
  ASSERT_TRUE(eventually([&] { return shell.builds() == 2; }));
}

// The recording's relay asks for a note's window without asking the window
// system; the record alone answers, until the window's end reaches the pool.
TEST(WindowPool, ANotesLabelComesFromTheRecordAlone) {
  FakeShell shell;
  Pool pool(shell, kFast);
  pool.remember("n1", "note-n1");
  EXPECT_EQ(pool.note_label("n1"), "note-n1");  // the fake knows no such window
  EXPECT_EQ(pool.note_window("n1"), std::nullopt);
  EXPECT_EQ(pool.note_label("n2"), std::nullopt);
  pool.window_gone("note-n1");
  EXPECT_EQ(pool.note_label("n1"), std::nullopt);
}

TEST(WindowPool, ARevealedNoteWindowHurriesTheWaitingNoteBuild) {
  FakeShell shell;
  Pool pool(shell, kFast);
  const auto began = std::chrono::steady_clock::now();
  pool.schedule(SpareKind::Note, 10s);
  std::this_thread::sleep_for(20ms);
  pool.hurry();
  ASSERT_TRUE(eventually([&] { return shell.builds() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace quillet::pool
