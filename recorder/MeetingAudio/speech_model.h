#pragma once
// The on-device speech models installed on this machine: one folder per locale
// under the model root (Debian's layout, e.g. /usr/share/pocketsphinx/model/en-us),
// holding the acoustic model folder, the language model and the pronouncing dictionary.

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::meeting_audio {

inline constexpr const char* kSpeechModelRoot = "/usr/share/pocketsphinx/model";

struct SpeechModel {
  std::string locale;                    // language tag, e.g. "en-US"
  std::filesystem::path acoustic;        // folder with mdef, means, variances, ...
  std::filesystem::path language_model;  // <name>.lm.bin
  std::filesystem::path dictionary;      // the folder's *.dict

  // Files the decoder needs that are not there (empty when the model is complete).
  std::vector<std::filesystem::path> missing_files() const;
  bool complete() const { return missing_files().empty(); }
};

// Every model folder under `root` whose name is a locale ("en-us"), complete or not,
// sorted by locale. A missing or unreadable root gives an empty list.
std::vector<SpeechModel> installed_speech_models(
    const std::filesystem::path& root = kSpeechModelRoot);

}  // namespace quillet::meeting_audio
