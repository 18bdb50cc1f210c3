#pragma once
// Test copies of the installed US English model: its files linked into a
// temporary model root, so that single files can be removed or damaged.

#include <filesystem>
#include <string>

#include "MeetingAudio/speech_model.h"

namespace quillet::meeting_audio::testing {

class ModelFixture {
 public:
  // A fresh temporary root holding "en-us" with every file of the installed model.
  ModelFixture();
  ~ModelFixture();
  ModelFixture(const ModelFixture&) = delete;
  ModelFixture& operator=(const ModelFixture&) = delete;

  const std::filesystem::path& root() const { return root_; }
  SpeechModel model() const;
  // Replaces one file of the acoustic model with a text file of garbage.
  void damage(const std::string& acoustic_file) const;
  void remove(const std::string& acoustic_file) const;

 private:
  std::filesystem::path root_;
};

// The installed model that the tests run against.
SpeechModel installed_us_english();

}  // namespace quillet::meeting_audio::testing
