/*
 * Checks the per-language word tables: which table a UI language code selects, that every language
 * fills every row with the same placeholders as English, and how fill substitutes placeholders.
 */
#include "app/words.h"

#include <gtest/gtest.h>

namespace quillet::words {
namespace {

// Only the part before the first dash is compared, and the match is case-sensitive. So "ru-" still
// selects Russian, but "RU", "r", "German", "-de" (empty code) and codes with no table, such as
// "pt-BR", all fall back to English.
TEST(WordsTest, LanguagePickFollowsTheCodeBeforeTheFirstDash) {
  struct Case {
    std::string_view ui_language;
    std::string_view new_note;
  };
  const Case cases[] = {
      {"ru-RU", "Новая заметка"}, {"ru", "Новая заметка"},      {"ru-", "Новая заметка"},
      {"RU", "New Note"},         {"r", "New Note"},            {"", "New Note"},
      {"en", "New Note"},         {"zh-Hans-CN", "新建笔记"},   {"zh", "新建笔记"},
      {"pt-BR", "New Note"},      {"de", "Neue Notiz"},         {"es-419", "Nueva nota"},
      {"ja", "新規ノート"},        {"German", "New Note"},       {"-de", "New Note"},
  };
  for (const auto& c : cases) EXPECT_EQ(for_language(c.ui_language).new_note, c.new_note) << c.ui_language;
}

// Row numbers in the trace count from 1. A row must be non-empty and must contain "{name}" or
// "{app}" exactly when the English row does.
TEST(WordsTest, EveryRowExistsInEveryLanguageWithTheEnglishPlaceholders) {
  const auto english = rows(for_language("en"));
  for (std::string_view code : {"ru", "es", "de", "zh", "ja"}) {
    const auto texts = rows(for_language(code));
    for (std::size_t row = 0; row < kRowCount; ++row) {
      SCOPED_TRACE(std::string(code) + " row " + std::to_string(row + 1));
      EXPECT_FALSE(texts[row].empty());
      for (std::string_view placeholder : {"{name}", "{app}"}) {
        EXPECT_EQ(texts[row].find(placeholder) != std::string_view::npos,
                  english[row].find(placeholder) != std::string_view::npos);
      }
    }
    // A table shifted by one row would still pass the checks above.
    EXPECT_NE(texts[15], english[15]) << code;
  }
  EXPECT_EQ(for_language("de").settings, "Einstellungen …");
  EXPECT_EQ(for_language("ja").bring_all_to_front, "すべてを手前に移動");
  EXPECT_EQ(for_language("en").call_in, "Call in {app}");
}

// The last case shows that replaced text is not searched again: a value equal to the placeholder
// is inserted once, so the call returns and gives "{name}".
TEST(WordsTest, FillReplacesEveryOccurrence) {
  EXPECT_EQ(fill(for_language("de").recording_continues, "{name}", "Weekly"),
            "Die Aufnahme von „Weekly“ läuft weiter.");
  EXPECT_EQ(fill("{app} and {app}", "{app}", "Calls"), "Calls and Calls");
  EXPECT_EQ(fill("no placeholder", "{app}", "x"), "no placeholder");
  EXPECT_EQ(fill("{name}", "{name}", "{name}"), "{name}");
}

}  // namespace
}  // namespace quillet::words
