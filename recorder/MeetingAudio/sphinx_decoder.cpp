#include "MeetingAudio/sphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <fmt/format.h>

#include <mutex>

namespace quillet::meeting_audio {

namespace {
// The engine's loaders share process-wide state; load one model at a time.
std::mutex& load_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

tl::expected<std::unique_ptr<SphinxDecoder>, std::string> SphinxDecoder::open(
    const SpeechModel& model) {
  if (auto missing = model.missing_files(); !missing.empty()) {
    return tl::unexpected(fmt::format("speech model {} is incomplete: {} is missing",
                                      model.locale, missing.front().string()));
  }
  std::lock_guard lock(load_mutex());
  // The engine logs to standard error, where the recorder's own lines go. Its log
  // is switched off once, for the whole process, rather than pointed at a file per
  // decoder: pointing it anew closes the file that running decoders write to.
  static const bool quiet = [] {
    err_set_logfp(nullptr);
    return true;
  }();
  (void)quiet;
  const std::string acoustic = model.acoustic.string();
  const std::string language_model = model.language_model.string();
  const std::string dictionary = model.dictionary.string();
  // At most 5000 active HMMs a frame: a third of the engine's default cost on meeting
  // speech, with no measurable loss of words on the bench's fixtures.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm",
                                 language_model.c_str(), "-dict", dictionary.c_str(),
                                 "-maxhmmpf", "5000", nullptr);
  if (config == nullptr) {
    return tl::unexpected(fmt::format("speech model {}: bad decoder settings", model.locale));
  }
  ps_decoder_t* decoder = ps_init(config);
  if (decoder == nullptr) {
    cmd_ln_free_r(config);
    return tl::unexpected(fmt::format("speech model {} could not be loaded", model.locale));
  }
  return std::unique_ptr<SphinxDecoder>(new SphinxDecoder(config, decoder));
}

SphinxDecoder::~SphinxDecoder() {
  if (in_utterance_) ps_end_utt(decoder_);
  ps_free(decoder_);
  cmd_ln_free_r(config_);
}

tl::expected<void, std::string> SphinxDecoder::begin() {
  if (in_utterance_) ps_end_utt(decoder_);
  in_utterance_ = false;
  if (ps_start_utt(decoder_) < 0) return tl::unexpected(std::string("cannot start an utterance"));
  in_utterance_ = true;
  in_speech_ = false;
  samples_since_guess_ = 0;
  guess_.clear();
  return {};
}

tl::expected<UtteranceDecoder::Progress, std::string> SphinxDecoder::process(
    std::span<const int16_t> samples) {
  if (!in_utterance_) {
    auto begun = begin();
    if (!begun) return tl::unexpected(begun.error());
  }
  if (ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE) < 0) {
    return tl::unexpected(std::string("the speech decoder could not process audio"));
  }
  const bool in_speech = ps_get_in_speech(decoder_) != 0;
  // Tracing back the best guess costs more than small buffers are worth: refresh it
  // every tenth of a second of audio, and whenever speech starts or stops.
  samples_since_guess_ += samples.size();
  if (samples_since_guess_ >= kGuessEverySamples || in_speech != in_speech_) {
    samples_since_guess_ = 0;
    guess_ = hypothesis();
  }
  in_speech_ = in_speech;
  return Progress{guess_, in_speech};
}

tl::expected<std::string, std::string> SphinxDecoder::end() {
  if (!in_utterance_) return std::string();
  in_utterance_ = false;
  if (ps_end_utt(decoder_) < 0) {
    return tl::unexpected(std::string("the speech decoder could not end an utterance"));
  }
  return hypothesis();
}

std::string SphinxDecoder::hypothesis() {
  int32 score = 0;
  const char* text = ps_get_hyp(decoder_, &score);
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace quillet::meeting_audio
