/*
 * Tests for the settings record. They cover reading JSON with defaults for missing fields, the
 * exact read-error messages, merging partial updates, and saving and loading the file. Settings
 * read an object by field name or an array by position. Fields are written in a fixed order, so
 * the expected texts pin down both the order and the two-space pretty indentation.
 * SettingsFileTest gives each test its own temporary folder.
 */
#include "app/settings.h"

#include "base/file_replace.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace quillet::settings {
namespace {

namespace fs = std::filesystem;

// In the pretty form, empty lists and maps print as [] and {} on one line. Unset optional fields
// print as null.
constexpr std::string_view kDefaultsPretty = R"({
  "callPrompt": true,
  "recognitionMode": "auto",
  "localLanguage": null,
  "cloudLanguage": "auto",
  "systemAudio": true,
  "uiLanguage": "en",
  "hotkey": "alt+shift+Space",
  "composeHotkey": null,
  "calendars": false,
  "hiddenCalendars": [],
  "listTags": false,
  "workspaces": {}
})";

TEST(SettingsTest, EmptyObjectReadsAsTheDefaults) {
  auto settings = Settings::from_json("{}").value();
  EXPECT_EQ(settings.to_pretty_json(), kDefaultsPretty);
  // The compact form has the same field order as the pretty one, with no whitespace.
  EXPECT_EQ(Settings{}.to_json().value(),
            R"({"callPrompt":true,"recognitionMode":"auto","localLanguage":null,"cloudLanguage":"auto",)"
            R"("systemAudio":true,"uiLanguage":"en","hotkey":"alt+shift+Space","composeHotkey":null,)"
            R"("calendars":false,"hiddenCalendars":[],"listTags":false,"workspaces":{}})");
  // An empty array is an empty positional form. Every field keeps its default.
  EXPECT_EQ(Settings::from_json("[]")->to_pretty_json(), kDefaultsPretty);
}

TEST(SettingsTest, ReadsWhatIsGivenAndDefaultsTheRest) {
  auto settings = Settings::from_json(
                      R"({"callPrompt":false,"localLanguage":null,"theme":"dark","workspaces":{"b":"2","a":"1"},)"
                      R"("hiddenCalendars":["x","y"]})")
                      .value();
  EXPECT_FALSE(settings.call_prompt);
  // local_language is optional, and null leaves it empty. EXPECT_FALSE checks that it is absent.
  EXPECT_FALSE(settings.local_language);
  EXPECT_EQ(settings.recognition_mode, "auto");
  // The unknown "theme" field is dropped. Workspace keys come out sorted, "a" before "b", though
  // they were given in the other order.
  EXPECT_EQ(settings.to_pretty_json(), R"({
  "callPrompt": false,
  "recognitionMode": "auto",
  "localLanguage": null,
  "cloudLanguage": "auto",
  "systemAudio": true,
  "uiLanguage": "en",
  "hotkey": "alt+shift+Space",
  "composeHotkey": null,
  "calendars": false,
  "hiddenCalendars": [
    "x",
    "y"
  ],
  "listTags": false,
  "workspaces": {
    "a": "1",
    "b": "2"
  }
})");
  // A key repeated inside the workspaces map lets the later value win. A repeated top-level field
  // fails instead, as ReadErrors shows.
  auto repeated = Settings::from_json(R"({"workspaces":{"u":"1","u":"2"}})").value();
  EXPECT_EQ(repeated.workspaces.at("u"), "2");
  // Array elements bind by position: callPrompt, recognitionMode, then localLanguage.
  auto positional = Settings::from_json(R"([false,"local","de"])").value();
  EXPECT_EQ(positional.recognition_mode, "local");
  EXPECT_EQ(positional.local_language, "de");
}

TEST(SettingsTest, ReadErrors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"callPrompt":true,"callPrompt":false})", "duplicate field `callPrompt`"},
      {R"({"hotkey":null})", "invalid type: null, expected a string"},
      {R"({"workspaces":{"u":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"hiddenCalendars":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({} {})", "trailing characters"},
      {"[true,\"a\",null,\"a\",true,\"a\",\"a\",null,false,[],false,{},1]", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = Settings::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  // Both texts give 13 elements. from_json reports "trailing characters", while from_value, given
  // the parsed array, reports the length instead.
  auto long_value = Settings::from_value(
      json::parse_value("[true,\"a\",null,\"a\",true,\"a\",\"a\",null,false,[],false,{},1]").value());
  ASSERT_FALSE(long_value);
  EXPECT_EQ(long_value.error().message, "invalid length 13, expected fewer elements in array");
}

TEST(SettingsTest, PartialObjectsChangeOnlyWhatTheyMay) {
  Settings current;
  current.workspaces["u"] = "w";
  // with_partial ignores unknown fields and leaves untouched fields, such as workspaces, as they
  // were.
  auto list_tags = current.with_partial(json::parse_value(R"({"listTags":true,"unknown":[1]})").value()).value();
  EXPECT_TRUE(list_tags.list_tags);
  EXPECT_EQ(list_tags.workspaces, current.workspaces);

  auto hotkey = current.with_partial(
                           json::parse_value(R"({"hotkey":"ctrl+K","composeHotkey":"ctrl+J","workspaces":{}})").value())
                    .value();
  // hotkey, composeHotkey and workspaces in a partial change nothing: the result serializes
  // exactly like current.
  EXPECT_EQ(hotkey.to_json().value(), current.to_json().value());

  // A field that with_partial does not apply still fails on a wrong type.
  auto bad = current.with_partial(json::parse_value(R"({"hotkey":null})").value());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: null, expected a string");

  // A partial that is not an object changes nothing, so call_prompt keeps its default.
  auto not_object = current.with_partial(json::parse_value("[false]").value()).value();
  EXPECT_TRUE(not_object.call_prompt);

  // A list in a partial replaces the current list rather than being merged with it.
  auto lists_replace = current.with_partial(json::parse_value(R"({"hiddenCalendars":["c"]})").value()).value();
  EXPECT_EQ(lists_replace.hidden_calendars, std::vector<std::string>{"c"});
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent runs and tests never
    // share it. Removing it first clears leftovers from an earlier run.
    dir_ = fs::temp_directory_path() / ("quillet-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SettingsFileTest, SavesPrettyAndLoadsBack) {
  fs::path path = dir_ / "data" / "settings.json";
  // A missing file loads as the defaults.
  EXPECT_EQ(Settings::load(path).to_json().value(), Settings{}.to_json().value());  // no file
  Settings settings;
  settings.ui_language = "de-AT";
  settings.compose_hotkey = "ctrl+shift+N";
  // SetUp removed dir_, so try_save has to create both missing folders.
  ASSERT_TRUE(settings.try_save(path));
  // After a save, no .tmp sibling remains. The file holds exactly the pretty form, which loads
  // back unchanged.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "settings.json.tmp"));
  EXPECT_EQ(base::read_file(path).value(), settings.to_pretty_json());
  EXPECT_EQ(Settings::load(path).to_json().value(), settings.to_json().value());
}

TEST_F(SettingsFileTest, BrokenFileGivesTheDefaultsWhole) {
  fs::path path = dir_ / "settings.json";
  // Each kind of damage gives all defaults: a duplicate field, trailing text, non-JSON or a wrong
  // type. None of them keeps the readable "de".
  for (std::string_view broken : {R"({"uiLanguage":"de","callPrompt":true,"callPrompt":false})",
                                  R"({"uiLanguage":"de"} trailing)", "not json",
                                  R"({"uiLanguage":"de","calendars":"yes"})"}) {
    ASSERT_TRUE(base::replace_file(path, dir_ / "t.tmp", broken));
    EXPECT_EQ(Settings::load(path).ui_language, "en") << broken;
  }
}

}  // namespace
}  // namespace quillet::settings
