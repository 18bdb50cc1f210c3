#pragma once
// PocketSphinx behind the utterance decoder interface, for one installed model.

#include <cstddef>
#include <memory>
#include <string>

#include "MeetingAudio/speech_model.h"
#include "MeetingAudio/utterance_decoder.h"

struct ps_decoder_s;
struct cmd_ln_s;

namespace quillet::meeting_audio {

class SphinxDecoder final : public UtteranceDecoder {
 public:
  // Loads the model (about a second for the US English model). The model's files
  // must be complete: a damaged file can make the engine end the process, which is
  // why the availability probe loads a model in a child process first.
  static tl::expected<std::unique_ptr<SphinxDecoder>, std::string> open(const SpeechModel& model);
  ~SphinxDecoder() override;

  tl::expected<void, std::string> begin() override;
  tl::expected<Progress, std::string> process(std::span<const int16_t> samples) override;
  tl::expected<std::string, std::string> end() override;

 private:
  SphinxDecoder(cmd_ln_s* config, ps_decoder_s* decoder) : config_(config), decoder_(decoder) {}
  std::string hypothesis();

  cmd_ln_s* config_;
  ps_decoder_s* decoder_;
  static constexpr size_t kGuessEverySamples = 1600;

  bool in_utterance_ = false;
  bool in_speech_ = false;
  size_t samples_since_guess_ = 0;
  std::string guess_;
};

}  // namespace quillet::meeting_audio
