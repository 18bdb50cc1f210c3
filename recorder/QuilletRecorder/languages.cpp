/*
 * Builds the "languages" message from the locales the local engine offers. Identifiers are sorted,
 * underscores become hyphens, and entries that repeat after that change are dropped. Each
 * remaining locale gets an ICU label written in its own language. A null engine gives an empty
 * list under the default local engine name.
 */
#include "QuilletRecorder/languages.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "QuilletRecorder/local_speech.h"

namespace quillet::recorder {

namespace {

// The locale's name for itself ("English (United States)"); the id when ICU
// knows no name for its language.
std::string label_of(const std::string& id) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(id, status);
  // Tags that ICU cannot parse, or that have no language subtag, keep the raw id as their label.
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return id;
  icu::UnicodeString language;
  locale.getDisplayLanguage(locale, language);
  std::string language_name;
  language.toUTF8String(language_name);
  // ICU gives back the bare code when it has no name for a language (for example "xx" for "xx");
  // that counts as unknown and yields the id.
  if (language_name.empty() || language_name == locale.getLanguage()) return id;
  icu::UnicodeString name;
  locale.getDisplayName(locale, name);
  std::string label;
  name.toUTF8String(label);
  return label.empty() ? id : label;
}

}  // namespace

nlohmann::json languages_message(LocalSpeech* speech) {
  std::vector<std::pair<std::string, bool>> offered;
  if (speech) offered = speech->languages();
  // stable_sort keeps the engine's order among equal identifiers, so the same input always picks
  // the same duplicate.
  std::stable_sort(offered.begin(), offered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  nlohmann::json languages = nlohmann::json::array();
  std::set<std::string> listed;
  for (const auto& [identifier, ready] : offered) {
    std::string id = identifier;
    // Normalising before de-duplicating makes "en_US" and "en-US" one entry. Sorted on the raw
    // identifier, "en-US" comes first because '-' sorts below '_', so its ready flag is the one
    // kept.
    std::replace(id.begin(), id.end(), '_', '-');
    if (!listed.insert(id).second) continue;  // the first in sorted order wins
    languages.push_back({{"id", id}, {"label", label_of(id)}, {"ready", ready}});
  }
  return {{"type", "languages"},
          {"engine", speech ? speech->engine() : std::string(kLocalEngineName)},
          {"languages", std::move(languages)}};
}

}  // namespace quillet::recorder
