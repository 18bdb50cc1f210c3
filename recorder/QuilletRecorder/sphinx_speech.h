#pragma once
// Local speech on this machine: PocketSphinx with the installed models. A start
// picks the model that serves the requested language best, proves that it works,
// and gives every speaker a recogniser of its own.

#include <chrono>
#include <filesystem>

#include "MeetingAudio/speech_availability.h"
#include "MeetingAudio/speech_model.h"
#include "QuilletRecorder/local_speech.h"

namespace quillet::recorder {

class SphinxSpeech final : public LocalSpeech {
 public:
  explicit SphinxSpeech(std::filesystem::path model_root = meeting_audio::kSpeechModelRoot,
                        std::chrono::milliseconds check_timeout =
                            meeting_audio::SpeechAvailability::kTimeout);

  std::string engine() const override;
  // Recognition runs on the machine and needs no permission of its own.
  std::string permission(bool request) override;
  std::vector<std::pair<std::string, bool>> languages() override;
  tl::expected<LocalRecognizers, LocalSpeechError> make(const LocalSpeechRequest& request) override;

 private:
  std::filesystem::path model_root_;
  std::chrono::milliseconds check_timeout_;
};

}  // namespace quillet::recorder
