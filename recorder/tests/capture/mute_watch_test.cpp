// The call application's mute gate, driven by an injected reader and clock.

#include "QuilletRecorder/mute_watch.h"

#include <gtest/gtest.h>

#include "MeetingAudio/output.h"

namespace quillet::recorder {
namespace {

namespace output = meeting_audio::output;
using nlohmann::json;

TEST(MuteGateTest, IsOffUntilBoundThenFailsClosed) {
  struct Step {
    std::optional<bool> muted;  // the sample's reading
    double at;                  // uptime of the sample
    double asked;               // uptime when the status is asked
    const char* status;
  };
  const Step steps[] = {
      {std::nullopt, 0.0, 0.1, "off"},     // the button was never found
      {false, 1.0, 1.0, "open"},          // microphone on
      {false, 1.25, 2.0, "open"},         // 0.75 s after the last "on": still open
      {std::nullopt, 2.0, 2.0, "blocked"},  // no longer readable
      {false, 2.25, 2.3, "open"},
      {false, 2.5, 3.26, "blocked"},      // the sampler stalled for more than 0.75 s
      {true, 3.5, 3.5, "blocked"},        // muted in the call
      {std::nullopt, 4.0, 100.0, "blocked"},  // never back to off
  };
  MicGate gate;
  for (const auto& step : steps) {
    gate = after_sample(gate, step.muted, step.at);
    EXPECT_EQ(gate_status(gate, step.asked), step.status) << "sample at " << step.at;
  }
}

TEST(MuteGateTest, ReadsTheButtonsLabelsInBothLanguages) {
  EXPECT_EQ(label_meaning(" Turn On Microphone\n"), true);
  EXPECT_EQ(label_meaning("ВКЛЮЧИТЬ МИКРОФОН"), true);
  EXPECT_EQ(label_meaning("turn off microphone"), false);
  EXPECT_EQ(label_meaning("\tВыключить микрофон "), false);
  EXPECT_EQ(label_meaning("Turn on camera"), std::nullopt);
  EXPECT_EQ(mute_from_findings({true}), true);
  EXPECT_EQ(mute_from_findings({false}), false);
  EXPECT_EQ(mute_from_findings({true, false}), std::nullopt);  // two buttons that disagree
  EXPECT_EQ(mute_from_findings({}), std::nullopt);
}

TEST(MuteWatchTest, WritesAMicGateLineOnlyWhenTheStatusChanges) {
  std::vector<json> lines;
  output::Sink previous = output::sink();
  output::set_sink([&](const output::Message& m) { lines.push_back(m); });
  std::optional<bool> reading;  // the call application is not running
  double now = 10;
  auto watch = MuteWatch::create([&] { return reading; }, [&] { return now; }, std::chrono::hours(1));
  watch->start();
  EXPECT_EQ(watch->status(), "off");
  EXPECT_TRUE(lines.empty());

  reading = false;
  watch->sample();
  watch->sample();
  reading = true;
  now = 11;
  watch->sample();
  reading = std::nullopt;  // the application quit
  watch->sample();
  watch->stop();
  output::set_sink(previous);
  EXPECT_EQ(lines, (std::vector<json>{{{"type", "mic-gate"}, {"micGate", "open"}},
                                      {{"type", "mic-gate"}, {"micGate", "blocked"}}}));
}

}  // namespace
}  // namespace quillet::recorder
