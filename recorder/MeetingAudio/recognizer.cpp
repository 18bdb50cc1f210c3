/*
 * Maps a speech engine error to the recorder's failure codes by its domain and numeric code; any
 * pair not listed becomes a recognizer failure.
 */
#include "MeetingAudio/recognizer.h"

namespace quillet::meeting_audio {

namespace {
constexpr const char* kAssistantDomain = "kAFAssistantErrorDomain";
constexpr const char* kLocalSpeechDomain = "kLSRErrorDomain";
}  // namespace

std::optional<SpeechFailure> SpeechFailure::from(const SpeechError& error) {
  // Checked first because this pair means nothing failed; it yields nothing, so no error line is
  // emitted.
  if (error.domain == kAssistantDomain && error.code == 1110) {
    return std::nullopt;  // no speech was detected
  }
  if (error.domain == kLocalSpeechDomain && (error.code == 102 || error.code == 201)) {
    return SpeechFailure{kLanguageUnavailable, error.description};
  }
  if (error.domain == kAssistantDomain && error.code == 1700) {
    return SpeechFailure{kSpeechDenied, error.description};
  }
  if (error.domain == kAssistantDomain && error.code == 1101) {
    return SpeechFailure{kLanguageUnavailable, error.description};
  }
  return SpeechFailure{kRecognizerFailed, error.description};
}

}  // namespace quillet::meeting_audio
