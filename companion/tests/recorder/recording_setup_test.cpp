// The languages cache and the two question commands over the fake recorder.
#include "commands/events.h"
#include "recording/setup.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace quillet;
using namespace std::chrono_literals;
using recording_setup::Answer;
using recording_setup::LanguagesCache;

namespace {

// The cache is built on this runtime's executor; it is held in an optional so that it can be made
// after the runtime, and as it is declared after rt it is destroyed before it.
class LanguagesCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = runtime::Runtime::create({.workers = 2, .blocking_threads = 1});
    ASSERT_TRUE(created.has_value());
    rt = std::move(*created);
    cache.emplace(rt->executor());
  }

  // Each question answers {"n": <how many were asked>} after a short wait,
  // or fails while `failing` is set.
  LanguagesCache::Ask ask() {
    // asked is raised before the 50ms sleep, so a call counts at once and a second caller can
    // arrive while the first question is still in flight.
    return [this]() -> asio::awaitable<Answer> {
      int n = ++asked;
      co_await runtime::sleep_for(50ms);
      if (failing) co_return tl::unexpected(error::IpcError::recorder("no_answer"));
      co_return json::Value{{"n", n}};
    };
  }
  // The change callback runs on a runtime worker, not the test thread, so changed is only appended
  // under the mutex.
  std::future<Answer> get(bool force) {
    return asio::co_spawn(rt->executor(), cache->get(force, ask(), [this](const json::Value& v) {
      std::lock_guard lock(mutex);
      changed.push_back(v);
    }), asio::use_future);
  }

  std::unique_ptr<runtime::Runtime> rt;
  std::optional<LanguagesCache> cache;
  std::atomic<int> asked{0};
  std::atomic<bool> failing{false};
  std::mutex mutex;
  std::vector<json::Value> changed;
};

// Trace: the first call fills the cache with n=1 without calling the change callback, and the
// second is served from it. The forced call asks again (n=2) and reports one change. A failing
// forced call returns its error but leaves {n:2} cached, so the next unforced call asks nothing:
// three questions and one change in all.
TEST_F(LanguagesCacheTest, KeepsTheAnswerUntilForcedAndAFailureKeepsTheOld) {
  EXPECT_EQ(get(false).get(), (json::Value{{"n", 1}}));
  EXPECT_EQ(get(false).get(), (json::Value{{"n", 1}}));
  EXPECT_TRUE(changed.empty());

  EXPECT_EQ(get(true).get(), (json::Value{{"n", 2}}));
  EXPECT_EQ(changed, (std::vector<json::Value>{{{"n", 2}}}));

  failing = true;
  auto failed = get(true).get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "no_answer");
  EXPECT_EQ(get(false).get(), (json::Value{{"n", 2}}));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(changed.size(), 1u);
}

// Both forced calls start before the first answer comes; the second waits on the question in
// flight and takes its answer, so only one question is asked.
TEST_F(LanguagesCacheTest, AForcedCallThatWaitedTakesTheFreshAnswer) {
  auto first = get(true);
  auto second = get(true);
  EXPECT_EQ(first.get(), (json::Value{{"n", 1}}));
  EXPECT_EQ(second.get(), (json::Value{{"n", 1}}));
  EXPECT_EQ(asked, 1);
}

// The program's languages cache is bound to the executor of its first caller
// and lives until the process ends, as the program's one runtime does: these
// tests share one runtime that is stopped after the last of them but never
// destroyed, so the cache never outlives it.
runtime::Runtime* suite_runtime() {
  // The runtime is released from its owner and never deleted; a failed create leaves nullptr,
  // which SetUp asserts against.
  static runtime::Runtime* shared = [] {
    auto created = runtime::Runtime::create({.workers = 2, .blocking_threads = 1});
    return created ? created->release() : nullptr;
  }();
  return shared;
}

// The fixture is also the events sink: broadcasts to all windows are recorded, and labelled sends
// are ignored.
class QuestionCommandsTest : public ::testing::Test, public events::Sink {
 protected:
  static void TearDownTestSuite() {
    if (suite_runtime()) suite_runtime()->stop();
  }
  void SetUp() override {
    rt = suite_runtime();
    ASSERT_NE(rt, nullptr);
    // In echo mode the command the recorder received shows in "engine", which the page filter
    // keeps, while "line" is filtered out.
    setenv("QUILLET_RECORDER", QUILLET_FAKE_RECORDER, 1);
    setenv("FAKE_RECORDER_MODE", "echo", 1);
    events::install(this);
  }
  void TearDown() override { events::install(nullptr); }
  void emit_all(std::string_view name, const json::Value& payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(std::string(name), payload);
  }
  void emit_to(std::span<const std::string>, std::string_view, const json::Value&) override {}

  runtime::Runtime* rt = nullptr;
  std::mutex mutex;
  std::vector<std::pair<std::string, json::Value>> emitted;
};

// false sends the permissions command and true sends request; both answers come back through the
// same filter.
TEST_F(QuestionCommandsTest, PermissionsAsksOrRequests) {
  for (bool request : {false, true}) {
    auto answer = rt->block_on(recording_setup::meeting_permissions(request));
    ASSERT_TRUE(answer.has_value()) << answer.error().debug();
    EXPECT_EQ((*answer)["type"], "permissions");
    EXPECT_EQ((*answer)["engine"], request ? "{\"cmd\":\"request\"}" : "{\"cmd\":\"permissions\"}");
    EXPECT_FALSE(answer->contains("line"));  // a member the pages are not given
  }
}

// A forced call announces the filtered answer as exactly one meeting-languages-changed broadcast.
TEST_F(QuestionCommandsTest, ForcedLanguagesAreAnnouncedToAllWindows) {
  auto answer = rt->block_on(recording_setup::meeting_languages(true));
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ((*answer)["engine"], "{\"cmd\":\"languages\"}");
  EXPECT_FALSE(answer->contains("line"));
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "meeting-languages-changed");
  EXPECT_EQ(emitted[0].second, *answer);
}

// Unlike a set but unusable path, which fails as Internal, an unset QUILLET_RECORDER comes back to
// the caller as a Recorder error with code "missing".
TEST_F(QuestionCommandsTest, AMissingRecorderIsTheAnswer) {
  unsetenv("QUILLET_RECORDER");
  auto answer = rt->block_on(recording_setup::meeting_permissions(false));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, error::IpcError::Kind::Recorder);
  EXPECT_EQ(answer.error().code, "missing");
}

}  // namespace
