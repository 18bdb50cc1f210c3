/*
 * Chooses among offered locale identifiers by parsing each with ICU into language and region and
 * keeping those of the requested language. It then tries region matches in a fixed order: the
 * requested region, the user's, the language's main region from a built-in table, then the
 * alphabetically first candidate. The user's region comes from the locale environment variables,
 * parsed the same way.
 */
#include "MeetingAudio/locale_match.h"

#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace quillet::meeting_audio {

namespace {

// The region tried third for each language; a language not listed here skips that step.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kMainRegions{{
    {"en", "US"}, {"es", "ES"}, {"pt", "BR"}, {"fr", "FR"}, {"de", "DE"}, {"it", "IT"},
    {"nl", "NL"}, {"ru", "RU"}, {"uk", "UA"}, {"zh", "CN"}, {"ja", "JP"}, {"ko", "KR"},
    {"ar", "SA"}, {"sv", "SE"}, {"da", "DK"}, {"nb", "NO"}, {"fi", "FI"}, {"tr", "TR"},
}};

struct Parts {
  std::string language;
  std::string region;
};

// Language and region of an identifier in either spelling ("pt_BR" or "pt-BR").
// An identifier whose language is no ISO 639 language has no parts.
Parts parts_of(std::string_view identifier) {
  std::string tag(identifier);
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  // A parse failure, a bogus locale or an unlisted language gives empty parts, which best treats
  // as no match; for example "pt_BR" becomes "pt-BR", parsed as pt and BR.
  if (U_FAILURE(status) || locale.isBogus() || !is_known_language(locale.getLanguage())) return {};
  return {locale.getLanguage(), locale.getCountry()};
}

}  // namespace

std::optional<std::string_view> LocaleMatch::main_region(std::string_view language) {
  for (const auto& [code, region] : kMainRegions) {
    if (code == language) return region;
  }
  return std::nullopt;
}

std::optional<std::string> LocaleMatch::best(std::string_view requested,
                                             const std::vector<std::string>& offered) {
  return best(requested, offered, current_region());
}

std::optional<std::string> LocaleMatch::best(std::string_view requested,
                                             const std::vector<std::string>& offered,
                                             const std::optional<std::string>& current_region) {
  const Parts wanted = parts_of(requested);
  if (wanted.language.empty()) return std::nullopt;

  struct Candidate {
    std::string identifier;
    std::string region;
  };
  std::vector<Candidate> candidates;
  for (const auto& identifier : offered) {
    Parts parts = parts_of(identifier);
    if (parts.language == wanted.language) candidates.push_back({identifier, parts.region});
  }
  // Sorting by identifier makes the result independent of the order of offered; equal identifiers
  // keep their order, so duplicates do no harm.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.identifier < b.identifier; });

  auto region_match = [&](std::string_view region) -> std::optional<std::string> {
    if (region.empty()) return std::nullopt;
    for (const auto& candidate : candidates) {
      if (candidate.region == region) return candidate.identifier;
    }
    return std::nullopt;
  };

  if (auto match = region_match(wanted.region)) return match;
  if (current_region) {
    if (auto match = region_match(*current_region)) return match;
  }
  // Example: requested "en", user region "DE", offered en_GB and en-US; there is no requested
  // region and no DE, so the main region US gives "en-US".
  if (auto main = main_region(wanted.language)) {
    if (auto match = region_match(*main)) return match;
  }
  if (candidates.empty()) return std::nullopt;
  // No region matched: the alphabetically first candidate, e.g. "en_AU" before "en_GB".
  return candidates.front().identifier;
}

std::optional<std::string> current_locale_identifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string identifier(value);
    // Cuts off encoding and modifier, so "de_DE.UTF-8" and "de_DE@euro" both become "de_DE".
    identifier = identifier.substr(0, identifier.find_first_of(".@"));
    // The first set variable decides: C or POSIX there gives nothing, without looking at the later
    // variables.
    if (identifier.empty() || identifier == "C" || identifier == "POSIX") return std::nullopt;
    return identifier;
  }
  return std::nullopt;
}

std::optional<std::string> current_region() {
  auto identifier = current_locale_identifier();
  if (!identifier) return std::nullopt;
  std::string region = parts_of(*identifier).region;
  if (region.empty()) return std::nullopt;
  return region;
}

bool is_known_language(std::string_view code) {
  for (const char* const* known = icu::Locale::getISOLanguages(); *known != nullptr; ++known) {
    if (code == *known) return true;
  }
  return false;
}

}  // namespace quillet::meeting_audio
