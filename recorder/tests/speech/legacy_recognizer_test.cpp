/*
 * Drives LegacyRecognizer with a decoder whose answers come from a shared Script: each process()
 * takes the next Step, moves the fake clock the recognizer reads by that step's time, and end()
 * hands out the next final text. Every callback is turned into one string in Recorded, and each
 * test compares the whole sequence with the expected one, so times in the expectations follow from
 * the clock starting at 10000 plus the steps' advances. Script is shared between the test thread
 * and the recognizer's, hence its mutex and atomic clock.
 */
#include "MeetingAudio/legacy_recognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quillet::meeting_audio {
namespace {

using namespace std::chrono_literals;

// What the scripted decoder answers for one buffer: it moves the meeting clock on
// by `advance_ms` (as if decoding took that long) and reports its guess.
struct Step {
  // 100 ms matches the length of one buffer() at 16 kHz, so default steps keep the clock in step
  // with the audio.
  int64_t advance_ms = 100;
  std::string hypothesis;
  bool in_speech = false;
};

struct Script {
  std::mutex mutex;
  // Atomic because the recognizer's clock function reads it without the mutex; 10000 makes the
  // spans in the expectations easy to trace.
  std::atomic<int64_t> clock{10000};
  std::deque<Step> steps;                // one per buffer; then silence
  std::deque<std::string> finals;        // final text of each ended request; then ""
  std::optional<std::string> process_error;
  int stuck_at = -1;                     // the process() call (from 0) that hangs
  // Counts process() calls from 0, compared with stuck_at under the mutex.
  int processed = 0;
  std::promise<void> stuck;              // set when that call hangs
  std::shared_future<void> release;      // the hanging call waits for it
  // begin() and end() counters; tests read them to see whether a request was started or ended.
  int begins = 0;
  int ends = 0;
};

class ScriptedDecoder final : public UtteranceDecoder {
 public:
  explicit ScriptedDecoder(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  tl::expected<void, std::string> begin() override {
    std::lock_guard lock(script_->mutex);
    ++script_->begins;
    return {};
  }
  // The hang check releases the mutex before waiting, so end() and the test can still use the
  // script while this call is stuck.
  tl::expected<Progress, std::string> process(std::span<const int16_t>) override {
    bool hang = false;
    {
      std::lock_guard lock(script_->mutex);
      hang = script_->processed++ == script_->stuck_at;
    }
    if (hang) {
      script_->stuck.set_value();
      script_->release.wait();
    }
    std::lock_guard lock(script_->mutex);
    // The error wins over the steps and consumes none; once set, every later call fails.
    if (script_->process_error) return tl::unexpected(*script_->process_error);
    Step step;
    // With no steps left the default Step applies: 100 ms, no guess, not in speech.
    if (!script_->steps.empty()) {
      step = script_->steps.front();
      script_->steps.pop_front();
    }
    script_->clock += step.advance_ms;
    return Progress{step.hypothesis, step.in_speech};
  }
  tl::expected<std::string, std::string> end() override {
    std::lock_guard lock(script_->mutex);
    ++script_->ends;
    // No final queued gives an empty text, which the recognizer answers by committing its last
    // draft.
    if (script_->finals.empty()) return std::string();
    std::string text = script_->finals.front();
    script_->finals.pop_front();
    return text;
  }

 private:
  std::shared_ptr<Script> script_;
};

// Records every callback as one text, in order.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class LegacyRecognizerTest : public ::testing::Test {
 protected:
  // The clock lambda holds its own copy of the script pointer, so the clock stays readable for as
  // long as the recognizer lives. Finals are recorded as "final speaker start-end text".
  std::shared_ptr<LegacyRecognizer> make(std::chrono::milliseconds finish_timeout = 5s) {
    RecognizerEvents events;
    events.speaker = "me";
    events.final = [this](const Heard& heard) {
      recorded.add("final " + heard.speaker + " " + std::to_string(heard.start_ms) + "-" +
                   std::to_string(heard.end_ms) + " " + heard.text);
    };
    events.partial = [this](const std::string& text) { recorded.add("partial " + text); };
    events.failed = [this](const SpeechFailure& failure) {
      recorded.add("failed " + failure.code + " " + failure.message);
    };
    return std::make_shared<LegacyRecognizer>(std::make_unique<ScriptedDecoder>(script),
                                              std::move(events),
                                              [s = script] { return s->clock.load(); },
                                              finish_timeout);
  }

  // 1600 frames at 16 kHz mono are 100 ms of audio.
  static AudioBufferPtr buffer() {
    auto b = std::make_shared<AudioBuffer>(AudioFormat::standard(16000, 1), 1600);
    b->set_frame_length(1600);
    return b;
  }

  void append(LegacyRecognizer& recognizer, int count) {
    for (int i = 0; i < count; ++i) recognizer.append(buffer());
  }

  // Up to 500 tries of 10 ms: about 5 s before giving up.
  bool wait_for_events(size_t count) {
    for (int i = 0; i < 500; ++i) {
      if (recorded.all().size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static void finish_and_wait(LegacyRecognizer& recognizer) {
    std::promise<void> done;
    recognizer.finish([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  Recorded recorded;
};

// Trace: the second "hello" repeats the guess and gives no partial; the empty guess gives "partial
// " (an empty draft). After four steps the clock reads 10400, the end of the span.
TEST_F(LegacyRecognizerTest, GuessesArePartialsAndTheRequestsFinalTextBecomesASegment) {
  script->steps = {{100, "hello", true}, {100, "hello", true}, {100, "hello world", true},
                   {100, "", true}};
  script->finals = {"hello world again"};
  auto recognizer = make();
  EXPECT_EQ(recognizer->format(), AudioFormat::standard(16000, 1));
  append(*recognizer, 4);
  finish_and_wait(*recognizer);
  // The request began at 10000; its final came after four buffers of 100 ms.
  EXPECT_EQ(recorded.all(),
            (std::vector<std::string>{"partial hello", "partial hello world", "partial ",
                                      "final me 10000-10400 hello world again"}));
}

// The final span ends at 10100, when "good morning" was heard, not at 10200 where the clock stood
// at the end.
TEST_F(LegacyRecognizerTest, AnEmptyFinalCommitsTheLastDraftAndAnEmptyRequestNothing) {
  script->steps = {{100, "good morning", true}, {100, "", true}};
  auto recognizer = make();
  append(*recognizer, 2);
  finish_and_wait(*recognizer);
  EXPECT_EQ(recorded.all(), (std::vector<std::string>{"partial good morning", "partial ",
                                                      "final me 10000-10100 good morning"}));

  recorded.events.clear();
  script->steps = {};
  // The second recognizer gets only default steps: no guess and no speech, so neither partials nor
  // a final appear.
  auto quiet = make();
  append(*quiet, 3);
  finish_and_wait(*quiet);
  EXPECT_TRUE(recorded.all().empty());
}

// The threshold is strict: 15000 - 10000 = 5000 is not more than 5000 ms, 15001 is.
TEST_F(LegacyRecognizerTest, ARequestRotatesOnlyOnceMoreThan5000MsHavePassed) {
  // Request 1 begins at 10000; after the fifth buffer the clock reads 15000 (no
  // rotation), after the sixth 15001 (rotation).
  script->steps = {{1000, "one", true}, {1000, "one", true},  {1000, "one", true},
                   {1000, "one", true}, {1000, "one", true},  {1, "one two", true},
                   {100, "three", true}};
  script->finals = {"one two", "three"};
  auto recognizer = make();
  append(*recognizer, 5);
  finish_and_wait(*recognizer);
  EXPECT_EQ(script->ends, 1);  // only the end that finish makes

  recorded.events.clear();
  // The script is shared with the previous recognizer, so its clock and counters are reset by
  // hand.
  script->clock = 10000;
  script->steps = {{1000, "one", true}, {1000, "one", true},     {1000, "one", true},
                   {1000, "one", true}, {1000, "one", true},     {1, "one two", true},
                   {100, "three", true}};
  script->finals = {"one two", "three"};
  script->ends = 0;
  auto rotating = make();
  append(*rotating, 7);
  finish_and_wait(*rotating);
  EXPECT_EQ(script->ends, 2);
  // The second request begins at the rotation, 15001, and its final ends at 15101 after the
  // seventh step.
  EXPECT_EQ(recorded.all(),
            (std::vector<std::string>{"partial one", "partial one two", "final me 10000-15001 one two",
                                      "partial ", "partial three", "final me 15001-15101 three",
                                      "partial "}));
}

// Trace: "yes" is heard at 10200 and speech ends at 10300, which ends the request at once with
// span 10000-10300; the next request starts at 10300 and "no" ends it at 10500.
TEST_F(LegacyRecognizerTest, TheEndOfSpeechRotatesAtOnce) {
  script->steps = {{100, "", false}, {100, "yes", true}, {100, "yes", false}, {100, "", false},
                   {100, "no", true}};
  script->finals = {"yes", "no"};
  auto recognizer = make();
  append(*recognizer, 5);
  finish_and_wait(*recognizer);
  EXPECT_EQ(recorded.all(),
            (std::vector<std::string>{"partial yes", "final me 10000-10300 yes", "partial ",
                                      "partial no", "final me 10300-10500 no", "partial "}));
}

// After finish, appends are ignored, a second finish still calls back, and begin() is never
// called, so no request starts without audio.
TEST_F(LegacyRecognizerTest, FinishWithoutAudioCompletesAtOnceAndLaterAudioIsDropped) {
  auto recognizer = make();
  finish_and_wait(*recognizer);
  append(*recognizer, 3);
  std::promise<void> again;
  recognizer->finish([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(1s), std::future_status::ready);
  EXPECT_EQ(script->begins, 0);
  EXPECT_TRUE(recorded.all().empty());
}

TEST_F(LegacyRecognizerTest, AStuckDecoderIsGivenUpAfterTheFinishTimeoutWithTheDraftCommitted) {
  // The second buffer's decoding never ends by itself.
  script->steps = {{100, "almost there", true}, {100, "almost there now", true}};
  // Process call number 1, the second buffer, hangs until release is set.
  script->stuck_at = 1;
  std::promise<void> release;
  script->release = release.get_future().share();
  auto stuck = script->stuck.get_future();
  // A 50 ms finish timeout lets the give-up come quickly, well inside the 5 s waits.
  auto recognizer = make(50ms);
  append(*recognizer, 2);
  ASSERT_EQ(stuck.wait_for(5s), std::future_status::ready);
  std::promise<void> done;
  recognizer->finish([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  // The committed draft is the one from the first buffer, heard at 10100; the hung second step
  // never counted.
  EXPECT_EQ(recorded.all(), (std::vector<std::string>{"partial almost there",
                                                      "final me 10000-10100 almost there",
                                                      "partial "}));
  // The decoder's late answer changes nothing.
  script->finals = {"almost there now, finally"};
  release.set_value();
  recognizer.reset();
  EXPECT_EQ(recorded.all().size(), 3u);
}

TEST_F(LegacyRecognizerTest, ADecoderErrorFailsOnceAfterCommittingTheDraft) {
  script->steps = {{100, "before", true}};
  auto failing = make();
  append(*failing, 1);
  // Waiting for the first partial makes sure the first buffer was decoded before the error is set,
  // so a draft exists to commit.
  ASSERT_TRUE(wait_for_events(1));
  {
    // Set under the mutex because process() reads it on the recognizer's thread.
    std::lock_guard lock(script->mutex);
    script->process_error = "the speech decoder could not process audio";
  }
  append(*failing, 3);
  finish_and_wait(*failing);
  // Three more failing buffers still give a single "failed" event, after the draft's final.
  EXPECT_EQ(recorded.all(),
            (std::vector<std::string>{"partial before", "final me 10000-10100 before", "partial ",
                                      "failed recognizer_failed the speech decoder could not process audio"}));
}

TEST_F(LegacyRecognizerTest, BuffersInAnotherFormatAreDropped) {
  script->steps = {{100, "never", true}};
  auto recognizer = make();
  // 480 frames at 48 kHz are 10 ms; the buffer is dropped before any request begins.
  auto wrong = std::make_shared<AudioBuffer>(AudioFormat::standard(48000, 1), 480);
  wrong->set_frame_length(480);
  recognizer->append(wrong);
  finish_and_wait(*recognizer);
  EXPECT_EQ(script->begins, 0);
  EXPECT_TRUE(recorded.all().empty());
}

}  // namespace
}  // namespace quillet::meeting_audio
