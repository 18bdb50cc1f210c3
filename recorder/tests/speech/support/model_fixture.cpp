/*
 * Builds throwaway copies of the installed US English model by symlinking its files into a mkdtemp
 * folder. The acoustic files go in root/en-us/en-us, with the language model and dictionary beside
 * that inner folder. remove and damage change only links inside the copy, and the destructor
 * deletes the whole tree.
 */
#include "model_fixture.h"

#include <fstream>
#include <stdexcept>
#include <stdlib.h>

namespace quillet::meeting_audio::testing {

namespace fs = std::filesystem;

SpeechModel installed_us_english() {
  for (auto& model : installed_speech_models()) {
    if (model.locale == "en-US") return model;
  }
  throw std::runtime_error("the pocketsphinx-en-us model is not installed");
}

ModelFixture::ModelFixture() {
  std::string pattern = (fs::temp_directory_path() / "quillet-model-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  const SpeechModel installed = installed_us_english();
  const fs::path folder = root_ / "en-us";
  fs::create_directories(folder / "en-us");
  for (const auto& entry : fs::directory_iterator(installed.acoustic)) {
    fs::create_symlink(entry.path(), folder / "en-us" / entry.path().filename());
  }
  // The language model is linked under the name "en-us.lm.bin", whatever its installed name.
  fs::create_symlink(installed.language_model, folder / "en-us.lm.bin");
  fs::create_symlink(installed.dictionary, folder / installed.dictionary.filename());
}

ModelFixture::~ModelFixture() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, error);
}

// at(0) throws if the copy is not found as a model.
SpeechModel ModelFixture::model() const { return installed_speech_models(root_).at(0); }

void ModelFixture::damage(const std::string& acoustic_file) const {
  // The link is removed first: opening the symlink itself for writing would overwrite the
  // installed file it points to.
  remove(acoustic_file);
  std::ofstream(root_ / "en-us" / "en-us" / acoustic_file) << "not a model file\n";
}

void ModelFixture::remove(const std::string& acoustic_file) const {
  fs::remove(root_ / "en-us" / "en-us" / acoustic_file);
}

}  // namespace quillet::meeting_audio::testing
