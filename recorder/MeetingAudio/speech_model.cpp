/*
 * Finds the speech models installed under a root folder and checks each for the files the decoder
 * needs. Each subfolder whose name reads as a language tag with a known language becomes one
 * model, its paths derived from the folder name. Models are sorted by locale. missing_files then
 * reports which of those paths are absent, so a listed model may be incomplete.
 */
#include "MeetingAudio/speech_model.h"

#include "MeetingAudio/locale_match.h"

#include <unicode/locid.h>

#include <algorithm>
#include <optional>
#include <system_error>

namespace quillet::meeting_audio {

namespace fs = std::filesystem;

namespace {

// Files of an acoustic model that the decoder cannot do without.
constexpr const char* kAcousticFiles[] = {"mdef", "means", "variances", "transition_matrices",
                                          "feat.params"};

// "en-us" → "en-US"; nothing when the folder name is no locale.
std::optional<std::string> locale_of_folder(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(name, status);
  // The tag must parse, and its language must also pass is_known_language, so a name ICU accepts
  // as a tag is still rejected unless its language is known.
  if (U_FAILURE(status) || locale.isBogus() || !is_known_language(locale.getLanguage())) {
    return std::nullopt;
  }
  std::string tag = locale.toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || tag.empty()) return std::nullopt;
  return tag;
}

fs::path dictionary_in(const fs::path& folder, const std::string& name) {
  std::error_code error;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".dict") found.push_back(entry.path());
  }
  // With no .dict file, the expected <name>.dict path is returned anyway so that missing_files
  // reports it; with several, the first by sorted full path wins, so the choice does not depend on
  // directory order.
  if (found.empty()) return folder / (name + ".dict");
  std::sort(found.begin(), found.end());
  return found.front();
}

}  // namespace

std::vector<fs::path> SpeechModel::missing_files() const {
  std::vector<fs::path> missing;
  std::error_code error;
  for (const char* file : kAcousticFiles) {
    // The error_code overloads make an unreadable path count as missing instead of throwing.
    if (!fs::is_regular_file(acoustic / file, error)) missing.push_back(acoustic / file);
  }
  if (!fs::is_regular_file(language_model, error)) missing.push_back(language_model);
  if (!fs::is_regular_file(dictionary, error)) missing.push_back(dictionary);
  return missing;
}

std::vector<SpeechModel> installed_speech_models(const fs::path& root) {
  std::vector<SpeechModel> models;
  std::error_code error;
  // A missing or unreadable root sets the error and yields no entries, which gives an empty list
  // rather than an exception.
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (!entry.is_directory(error)) continue;
    const std::string name = entry.path().filename().string();
    auto locale = locale_of_folder(name);
    if (!locale) continue;
    const fs::path folder = entry.path();
    // E.g. folder en-us gives acoustic en-us/en-us, language model en-us/en-us.lm.bin and the
    // dictionary chosen by dictionary_in.
    models.push_back({*locale, folder / name, folder / (name + ".lm.bin"),
                      dictionary_in(folder, name)});
  }
  // The stable sort keeps directory order among folders that map to the same tag, such as en-us
  // and en-US.
  std::stable_sort(models.begin(), models.end(),
                   [](const SpeechModel& a, const SpeechModel& b) { return a.locale < b.locale; });
  return models;
}

}  // namespace quillet::meeting_audio
