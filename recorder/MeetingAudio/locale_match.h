#pragma once
// Picks, among the locales a speech engine offers, the one that serves a
// requested language best: the requested region, then the user's own region,
// then the language's main region, then the first offered locale of the language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::meeting_audio {

class LocaleMatch {
 public:
  // `requested` is an identifier such as "en", "en-GB" or "pt_BR"; `offered` holds
  // locale identifiers in any order (duplicates allowed). Returns one of the offered
  // identifiers, unchanged, or nothing when none is of the requested language.
  // The user's region is read from the process's locale settings at each call.
  static std::optional<std::string> best(std::string_view requested,
                                         const std::vector<std::string>& offered);

  // The same with the user's region given (nothing: the user's locale has none).
  static std::optional<std::string> best(std::string_view requested,
                                         const std::vector<std::string>& offered,
                                         const std::optional<std::string>& current_region);

  // The region tried when neither the requested nor the user's region is offered.
  static std::optional<std::string_view> main_region(std::string_view language);
};

// The user's locale as a POSIX identifier ("de_DE"), from LC_ALL, LC_MESSAGES or
// LANG (the first that is set), without encoding or modifier; nothing for the C
// and POSIX locales or when none is set.
std::optional<std::string> current_locale_identifier();

// The region of the user's locale ("DE"), or nothing.
std::optional<std::string> current_region();

// Whether `code` is an ISO 639 language code ("de"), as the locale library lists them.
bool is_known_language(std::string_view code);

}  // namespace quillet::meeting_audio
