#include "MeetingAudio/echo_module.h"

#include <climits>
#include <memory>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

struct quillet_echo {
  uint32_t frame = 0;
  int rate = 0;
  std::unique_ptr<webrtc::AudioProcessing> module;
  std::vector<float> render_copy;  // the module may write into its render input
};

namespace {

webrtc::AudioProcessing* make_module(int rate) {
  // The module estimates the delay between played and captured audio itself: the
  // two streams reach us on separate clocks and no fixed delay would be right.
  webrtc::Config config;
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  std::unique_ptr<webrtc::AudioProcessing> module(webrtc::AudioProcessing::Create(config));
  if (!module) return nullptr;
  webrtc::StreamConfig mono(rate, 1);
  webrtc::ProcessingConfig streams = {{mono, mono, mono, mono}};
  if (module->Initialize(streams) != webrtc::AudioProcessing::kNoError) return nullptr;
  if (module->high_pass_filter()->Enable(true) != webrtc::AudioProcessing::kNoError) return nullptr;
  // The canceller runs at the module's own default strength (moderate suppression),
  // set here by name so that it does not change with the library's defaults.
  webrtc::EchoCancellation* aec = module->echo_cancellation();
  if (aec->enable_drift_compensation(false) != webrtc::AudioProcessing::kNoError ||
      aec->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression) != webrtc::AudioProcessing::kNoError ||
      aec->Enable(true) != webrtc::AudioProcessing::kNoError) {
    return nullptr;
  }
  module->echo_control_mobile()->Enable(false);
  module->noise_suppression()->Enable(false);
  module->gain_control()->Enable(false);
  module->voice_detection()->Enable(false);
  module->level_estimator()->Enable(false);
  return module.release();
}

}  // namespace

extern "C" {

quillet_echo* quillet_echo_new(uint32_t sample_rate) {
  // The module's stream configuration takes a signed rate; it runs at 8, 16, 32 or 48 kHz.
  if (sample_rate == 0 || sample_rate > static_cast<uint32_t>(INT_MAX) || sample_rate % 100 != 0) return nullptr;
  auto echo = std::make_unique<quillet_echo>();
  echo->rate = static_cast<int>(sample_rate);
  echo->frame = sample_rate / 100;
  echo->module.reset(make_module(echo->rate));
  if (!echo->module) return nullptr;
  echo->render_copy.resize(echo->frame);
  return echo.release();
}

uint32_t quillet_echo_frame(const quillet_echo* echo) { return echo ? echo->frame : 0; }

bool quillet_echo_capture(quillet_echo* echo, float* frame) {
  if (!echo || !frame) return false;
  webrtc::StreamConfig mono(echo->rate, 1);
  // The delay the module is told is 0: it finds the real one from the signals.
  echo->module->set_stream_delay_ms(0);
  float* channels[1] = {frame};
  return echo->module->ProcessStream(channels, mono, mono, channels) == webrtc::AudioProcessing::kNoError;
}

bool quillet_echo_render(quillet_echo* echo, const float* frame) {
  if (!echo || !frame) return false;
  std::copy(frame, frame + echo->frame, echo->render_copy.begin());
  webrtc::StreamConfig mono(echo->rate, 1);
  float* channels[1] = {echo->render_copy.data()};
  return echo->module->ProcessReverseStream(channels, mono, mono, channels) == webrtc::AudioProcessing::kNoError;
}

void quillet_echo_free(quillet_echo* echo) { delete echo; }

}
