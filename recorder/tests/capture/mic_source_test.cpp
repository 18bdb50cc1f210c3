/*
 * Tests MicSource through a fake MicCapture whose behaviour is scripted by a shared Plan. Each
 * capture the source builds through its factory records its start, its change callback and, on
 * success, its buffer callback in that Plan. The fixture routes the source's state reports and the
 * library's log lines into vectors under one mutex. It also polls the Plan's start count to wait
 * for restarts that happen after input_changed has returned. Tests trigger recovery with
 * input_changed or a kept change callback, then check start counts, reported states and log lines.
 */
#include "QuilletRecorder/mic_source.h"

#include <atomic>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "MeetingAudio/output.h"

namespace quillet::recorder {
namespace {

using namespace std::chrono_literals;
using meeting_audio::AudioBuffer;
using meeting_audio::AudioFormat;

// What the fake back end does: each start takes the next planned outcome
// (true = starts), and every started capture's callbacks are kept.
struct Plan {
  // The tests read these fields while the source may be restarting capture on another thread, so
  // every access to the Plan takes this lock.
  std::mutex mutex;
  std::deque<bool> outcomes;  // empty: start succeeds
  int starts = 0;
  // Appended on every start call, failed or not, so entries follow the order of starts: index 0 is
  // the first start's callback, index 1 the first restart's.
  std::vector<std::function<void()>> changes;  // one per capture made
  // Set only by a successful start and cleared by stop, so a test that copied it earlier still
  // holds the old callback after stop.
  std::function<void(meeting_audio::AudioBufferPtr)> on_buffer;
};

class FakeCapture : public MicCapture {
 public:
  explicit FakeCapture(std::shared_ptr<Plan> plan) : plan_(std::move(plan)) {}
  tl::expected<void, RecorderError> start(std::function<void(meeting_audio::AudioBufferPtr)> on_buffer,
                                          std::function<void()> on_change) override {
    std::lock_guard lock(plan_->mutex);
    ++plan_->starts;
    plan_->changes.push_back(on_change);
    // An empty queue means success, so a test plans only the failures it wants; for example,
    // outcomes {false, false, true} fails starts 1 and 2, and every start from the third on
    // succeeds.
    bool ok = plan_->outcomes.empty() ? true : plan_->outcomes.front();
    if (!plan_->outcomes.empty()) plan_->outcomes.pop_front();
    // Its description is expected as noMicrophone by the tests.
    if (!ok) return tl::unexpected(RecorderError::no_microphone());
    plan_->on_buffer = std::move(on_buffer);
    return {};
  }
  void stop() override {
    std::lock_guard lock(plan_->mutex);
    // Only the Plan's copy is cleared; NoBufferArrivesAfterStop relies on this by keeping its own
    // copy to simulate a late buffer.
    plan_->on_buffer = nullptr;
  }

 private:
  std::shared_ptr<Plan> plan_;
};

class MicSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    meeting_audio::output::set_log_sink([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      logs_.push_back(text);
    });
  }
  // Unhooks the sink before the fixture and the vector the lambda writes into are destroyed.
  void TearDown() override { meeting_audio::output::set_log_sink(nullptr); }

  // Every capture the factory makes shares plan_, so planned outcomes and the start count carry
  // across restarts; recovery tests shorten the delay to 1 ms or lengthen it to 50 ms.
  std::shared_ptr<MicSource> make(std::chrono::duration<double> delay = 5ms) {
    return MicSource::create([plan = plan_] { return std::make_unique<FakeCapture>(plan); }, delay);
  }
  // The middle callback is left null; ASSERT_TRUE here ends only this helper, not the calling
  // test.
  void start(MicSource& source) {
    auto started = source.start([this](meeting_audio::AudioBufferPtr) { ++buffers_; }, nullptr,
                                [this](MicState state) {
                                  std::lock_guard lock(mutex_);
                                  states_.push_back(state);
                                });
    ASSERT_TRUE(started);
  }
  // With then_success false, the queue empties after the failures, and later starts succeed anyway
  // because an empty queue means success.
  void plan_failures(int n, bool then_success) {
    std::lock_guard lock(plan_->mutex);
    for (int i = 0; i < n; ++i) plan_->outcomes.push_back(false);
    if (then_success) plan_->outcomes.push_back(true);
  }
  int starts() {
    std::lock_guard lock(plan_->mutex);
    return plan_->starts;
  }
  void wait_for_starts(int n) {
    // Polls every millisecond for up to 2000 tries, about two seconds, because restarts happen
    // after input_changed has returned.
    for (int i = 0; i < 2000 && starts() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(starts(), n);
  }
  std::vector<MicState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }

  std::shared_ptr<Plan> plan_ = std::make_shared<Plan>();
  std::mutex mutex_;
  std::vector<MicState> states_;
  std::vector<std::string> logs_;
  std::atomic<int> buffers_{0};
};

// With a 300 ms base, the delay for attempt a is 0.3 × 2^a seconds capped at 5: attempt 4 gives
// 4.8, and attempt 5 would be 9.6, so it gives 5.0. A base already above the cap comes back
// unchanged for every attempt, as the 7 s cases show.
TEST(MicRecoveryDelayTest, DoublesFromTheBaseUpToFiveSeconds) {
  const double expected[] = {0.3, 0.6, 1.2, 2.4, 4.8, 5.0, 5.0};
  for (int a = 0; a < 7; ++a) EXPECT_NEAR(MicSource::recovery_delay_for(300ms, a).count(), expected[a], 1e-9) << a;
  EXPECT_NEAR(MicSource::recovery_delay_for(300ms, 100).count(), 5.0, 1e-9);
  EXPECT_NEAR(MicSource::recovery_delay_for(7s, 0).count(), 7.0, 1e-9);
  EXPECT_NEAR(MicSource::recovery_delay_for(7s, 9).count(), 7.0, 1e-9);
}

TEST_F(MicSourceTest, ASecondStartChangesNothing) {
  auto source = make();
  start(*source);
  start(*source);
  EXPECT_EQ(starts(), 1);
  source->stop();
}

// 30 ms is six times the default delay; a failed start must leave no recovery behind, so
// input_changed causes no further start.
TEST_F(MicSourceTest, FailedStartLeavesNothingRunning) {
  plan_failures(1, false);
  auto source = make();
  auto started = source->start(nullptr, nullptr, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().description(), "noMicrophone");
  source->input_changed();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(starts(), 1);
}

// The initial start, three failures and the success make five starts. Up to three failures report
// no state, and only the restore is logged.
TEST_F(MicSourceTest, ThreeFailuresThenSuccessReportNothingButTheLogLine) {
  auto source = make();
  start(*source);
  plan_failures(3, true);
  source->input_changed();
  wait_for_starts(5);
  source->stop();
  EXPECT_TRUE(states().empty());
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "microphone capture restored after device change");
}

// The initial start, seven failures and the success make nine starts. Lost is reported once even
// though four more failures follow; the 20 ms wait lets the back report arrive before stop. The
// second log line's text is not checked.
TEST_F(MicSourceTest, FourthFailureReportsLostOnceAndTheFirstSuccessBack) {
  auto source = make(1ms);
  start(*source);
  plan_failures(7, true);
  source->input_changed();
  wait_for_starts(9);
  std::this_thread::sleep_for(20ms);
  source->stop();
  EXPECT_EQ(states(), (std::vector<MicState>{MicState::lost, MicState::back}));
  auto lines = logs();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "microphone lost, still trying: noMicrophone");
}

TEST_F(MicSourceTest, StopDuringAPendingRecoveryCancelsIt) {
  // The 50 ms delay leaves time for stop to land while the restart is still pending; waiting 120
  // ms confirms that it never ran.
  auto source = make(50ms);
  start(*source);
  source->input_changed();
  source->stop();
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(starts(), 1);
  EXPECT_TRUE(states().empty());
}

TEST_F(MicSourceTest, NoBufferArrivesAfterStop) {
  auto source = make();
  start(*source);
  // A copy taken while running; calling it after stop stands in for the back end delivering late.
  std::function<void(meeting_audio::AudioBufferPtr)> deliver;
  {
    std::lock_guard lock(plan_->mutex);
    deliver = plan_->on_buffer;
  }
  auto buffer = std::make_shared<AudioBuffer>(AudioFormat::standard(48000, 1), 16);
  deliver(buffer);
  EXPECT_EQ(buffers_, 1);
  source->stop();
  deliver(buffer);  // a late buffer from the back end's thread
  EXPECT_EQ(buffers_, 1);
}

// The first restart replaces capture 0 with capture 1. Capture 0's kept change callback must then
// start nothing, while capture 1's callback leads to a third start.
TEST_F(MicSourceTest, ChangeFromAReplacedCaptureIsIgnored) {
  auto source = make(1ms);
  start(*source);
  source->input_changed();
  wait_for_starts(2);
  std::this_thread::sleep_for(10ms);
  std::function<void()> stale;
  {
    std::lock_guard lock(plan_->mutex);
    stale = plan_->changes[0];
  }
  stale();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(starts(), 2);
  std::function<void()> current;
  {
    std::lock_guard lock(plan_->mutex);
    current = plan_->changes[1];
  }
  current();
  wait_for_starts(3);
  source->stop();
}

}  // namespace
}  // namespace quillet::recorder
