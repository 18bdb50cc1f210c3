/*
 * Checks the JSON that languages_message builds from a LocalSpeech whose language list is fixed by
 * the test, comparing the whole message against the expected one, including the case of no speech
 * object at all.
 */
#include "QuilletRecorder/languages.h"

#include <gtest/gtest.h>

#include "QuilletRecorder/local_speech.h"

namespace quillet::recorder {
namespace {

// make always fails and permission is always granted: only the engine name and the language list
// feed the message under test.
class OfferedLanguages final : public LocalSpeech {
 public:
  explicit OfferedLanguages(std::vector<std::pair<std::string, bool>> offered)
      : offered_(std::move(offered)) {}
  std::string engine() const override { return "pocketsphinx"; }
  std::string permission(bool) override { return "granted"; }
  std::vector<std::pair<std::string, bool>> languages() override { return offered_; }
  tl::expected<LocalRecognizers, LocalSpeechError> make(const LocalSpeechRequest&) override {
    return tl::unexpected(LocalSpeechError{});
  }

 private:
  std::vector<std::pair<std::string, bool>> offered_;
};

nlohmann::json entry(const char* id, const char* label, bool ready) {
  return {{"id", id}, {"label", label}, {"ready", ready}};
}

// The expected list has no "en_US" entry: it and "en-US" end up as one, whereas "en-us" stays an
// entry of its own.
TEST(LanguagesQuestion, ListsEachIdOnceSortedByIdentifierWithItsOwnName) {
  OfferedLanguages speech({{"en_US", true},
                           {"de-DE", true},
                           {"en-US", false},
                           {"en-GB", true},
                           {"en-us", true},
                           {"xx-YY", false}});
  const nlohmann::json expected = {
      {"type", "languages"},
      {"engine", "pocketsphinx"},
      {"languages",
       {entry("de-DE", "Deutsch (Deutschland)", true),
        entry("en-GB", "English (United Kingdom)", true),
        // "en-US" sorts before "en_US": its readiness wins.
        entry("en-US", "English (United States)", false),
        // Plain string order: upper case before lower case.
        entry("en-us", "English (United States)", true),
        // No name for an unknown language: the id stands in.
        entry("xx-YY", "xx-YY", false)}}};
  EXPECT_EQ(languages_message(&speech), expected);
}

TEST(LanguagesQuestion, NoLanguagesGiveAnEmptyList) {
  OfferedLanguages none({});
  EXPECT_EQ(languages_message(&none)["languages"], nlohmann::json::array());
  // Without a speech object the message still names the engine and carries an empty list rather
  // than omitting it.
  EXPECT_EQ(languages_message(nullptr)["languages"], nlohmann::json::array());
  EXPECT_EQ(languages_message(nullptr)["engine"], "pocketsphinx");
}

}  // namespace
}  // namespace quillet::recorder
