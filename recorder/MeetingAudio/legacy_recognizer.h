#pragma once
// On-device recognition of one speaker's audio with a local speech decoder
// (PocketSphinx with an installed model).
//
// The audio runs through a chain of short requests (utterances of the decoder).
// A request ends (rotates) when the decoder hears the speech stop, or once more
// than 5000 ms of the meeting clock have passed since it began, tested after each
// buffer. While a request runs its best guess is reported as a partial and kept as
// a draft; when it ends, its final text (or else its last draft) becomes a final
// `Heard` from the request's start to the time of its last result.
//
// Decoding runs on the recogniser's own serial queue; `append` and `finish` return
// at once. `finish` lets the queued audio be decoded and then settles the last
// request, but waits no longer than the finish timeout: after it, whatever draft
// there is is committed, later results are dropped and the completion is called.
//
// The callbacks come from the recogniser's queue or its finish timer, one at a time;
// they must not call back into the recogniser (post such work elsewhere instead).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "MeetingAudio/dispatch.h"
#include "MeetingAudio/recognizer.h"
#include "MeetingAudio/speech_model.h"
#include "MeetingAudio/utterance_decoder.h"

namespace quillet::meeting_audio {

class LegacyRecognizer final : public Recognizer {
 public:
  static constexpr int64_t kRotateAfterMs = 5000;
  static constexpr std::chrono::milliseconds kFinishTimeout{8000};

  // The installed model that serves `language` best (see LocaleMatch), only when it
  // is complete; nothing otherwise.
  static std::optional<SpeechModel> model_for(const std::string& language,
                                              const std::vector<SpeechModel>& installed);
  // Every installed model's locale with whether it is ready for use.
  static std::vector<std::pair<std::string, bool>> languages(
      const std::vector<SpeechModel>& installed);

  // The recogniser a meeting uses: a decoder of `model` (loading takes about a second).
  static tl::expected<std::shared_ptr<LegacyRecognizer>, std::string> open(
      const SpeechModel& model, RecognizerEvents events, MeetingClock clock);

  // The general form, with any decoder and finish timeout.
  LegacyRecognizer(std::unique_ptr<UtteranceDecoder> decoder, RecognizerEvents events,
                   MeetingClock clock, std::chrono::milliseconds finish_timeout = kFinishTimeout);
  ~LegacyRecognizer() override;
  LegacyRecognizer(const LegacyRecognizer&) = delete;
  LegacyRecognizer& operator=(const LegacyRecognizer&) = delete;

  // 32-bit float samples, 16000 Hz, one channel, not interleaved.
  AudioFormat format() const override;
  void append(AudioBufferPtr buffer) override;
  void finish(std::function<void()> done) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace quillet::meeting_audio
