#pragma once
// A speech decoder fed utterance by utterance: begin, audio, end. The recogniser
// drives one of these on its own queue; tests drive a scripted one.

#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace quillet::meeting_audio {

class UtteranceDecoder {
 public:
  struct Progress {
    std::string hypothesis;  // the best guess of the utterance so far
    bool in_speech = false;  // the audio just processed held speech
  };

  virtual ~UtteranceDecoder() = default;
  // Errors are texts for people (they end up in the "message" of an error line).
  virtual tl::expected<void, std::string> begin() = 0;
  // 16 kHz mono samples.
  virtual tl::expected<Progress, std::string> process(std::span<const int16_t> samples) = 0;
  // Ends the utterance and returns its final text.
  virtual tl::expected<std::string, std::string> end() = 0;
};

}  // namespace quillet::meeting_audio
