/*
 * Looks up the model for the requested language among those installed under model_root_ and checks
 * that it loads within check_timeout_. It then opens one LegacyRecognizer per speaker, fed by that
 * speaker's events and the request's clock. languages() reads the same installed list, so what it
 * offers and what make() accepts come from one source.
 */
#include "QuilletRecorder/sphinx_speech.h"

#include "MeetingAudio/legacy_recognizer.h"

namespace quillet::recorder {

using meeting_audio::LegacyRecognizer;
using meeting_audio::SpeechAvailability;

SphinxSpeech::SphinxSpeech(std::filesystem::path model_root,
                           std::chrono::milliseconds check_timeout)
    : model_root_(std::move(model_root)), check_timeout_(check_timeout) {}

std::string SphinxSpeech::engine() const { return kLocalEngineName; }

std::string SphinxSpeech::permission(bool) { return "granted"; }

std::vector<std::pair<std::string, bool>> SphinxSpeech::languages() {
  return LegacyRecognizer::languages(meeting_audio::installed_speech_models(model_root_));
}

tl::expected<LocalRecognizers, LocalSpeechError> SphinxSpeech::make(
    const LocalSpeechRequest& request) {
  auto model = LegacyRecognizer::model_for(request.language,
                                           meeting_audio::installed_speech_models(model_root_));
  // No installed model serves the language, so this is reported as a language error with empty
  // detail fields.
  if (!model) return tl::unexpected(LocalSpeechError{LocalSpeechError::Kind::language, {}, {}});

  // A damaged model would end this process when loaded here; the check loads it apart first.
  if (auto checked = SpeechAvailability::check(*model, check_timeout_); !checked) {
    return tl::unexpected(LocalSpeechError{LocalSpeechError::Kind::failure, checked.error(), {}});
  }

  LocalRecognizers made{engine(), model->locale, {}};
  for (const auto& speaker : request.speakers) {
    auto recognizer = LegacyRecognizer::open(*model, request.events_for(speaker), request.clock);
    // One failed open fails the whole request, and recognizers already opened for earlier speakers
    // are destroyed along with `made`.
    if (!recognizer) {
      return tl::unexpected(LocalSpeechError{
          LocalSpeechError::Kind::failure,
          SpeechFailure{meeting_audio::kRecognizerFailed, recognizer.error()}, {}});
    }
    made.recognizers.push_back(std::move(*recognizer));
  }
  return made;
}

}  // namespace quillet::recorder
