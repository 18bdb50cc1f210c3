/*
 * Tests for shortcut targets, bindings and the stored document. They cover object and positional
 * forms, exact error messages, pretty round trips and the compact view list. Two helpers turn a
 * parse result into its error text, or "no error", so cases can be listed as string pairs.
 * from_json parses text, while from_value takes an already parsed value, which is why the same
 * input can give different messages.
 */
#include "shortcuts/shortcuts.h"

#include <gtest/gtest.h>

namespace quillet::shortcuts {
namespace {

std::string target_error_text(std::string_view text) {
  auto r = Target::from_json(text);
  return r ? "no error" : r.error().message;
}
std::string target_error_value(std::string_view text) {
  auto r = Target::from_value(json::parse_value(text).value());
  return r ? "no error" : r.error().message;
}

TEST(ShortcutsTest, TargetForms) {
  // Field order does not matter, and unknown fields such as "x" are ignored. kind may also be a
  // one-key map naming the variant with a null value.
  EXPECT_EQ(Target::from_json(R"({"value":"abc","kind":"tag"})").value(), (Target{TargetKind::Tag, "abc"}));
  EXPECT_EQ(Target::from_json(R"({"kind":{"topic":null},"value":"T","x":1})").value(),
            (Target{TargetKind::Topic, "T"}));
  // The positional form is [kind, value].
  EXPECT_EQ(Target::from_value(json::parse_value(R"(["note","n1"])").value()).value(),
            (Target{TargetKind::Note, "n1"}));
  // The id is the compact JSON of the target, kind first, with no spaces: 29 bytes here.
  std::string id = binding_id(Target{TargetKind::Note, "abc"});
  EXPECT_EQ(id, R"({"kind":"note","value":"abc"})");
  EXPECT_EQ(id.size(), 29u);
}

TEST(ShortcutsTest, TargetErrors) {
  struct Case {
    std::string got, error;
  } cases[] = {
      {target_error_text(R"({"kind":"Note","value":"a"})"),
       "unknown variant `Note`, expected one of `note`, `tag`, `topic`"},
      {target_error_text(R"({"kind":{"topic":1},"value":"a"})"),
       "invalid type: integer `1`, expected unit variant"},
      {target_error_text(R"({"kind":5,"value":"a"})"), "expected value"},
      {target_error_value(R"({"kind":5,"value":"a"})"), "invalid type: integer `5`, expected string or map"},
      {target_error_value(R"("note")"), "invalid type: string \"note\", expected struct Target"},
      {target_error_text("{}"), "missing field `kind`"},
      {target_error_text(R"({"value":5})"), "missing field `kind`"},
      {target_error_text(R"({"kind":"tag"})"), "missing field `value`"},
      {target_error_text(R"({"value":5,"kind":"tag"})"), "invalid type: integer `5`, expected a string"},
      {target_error_text(R"({"kind":"tag","kind":"tag","value":"a"})"), "duplicate field `kind`"},
      {target_error_text(R"(["tag"])"), "invalid length 1, expected struct Target with 2 elements"},
      {target_error_value(R"(["tag","a","b"])"), "invalid length 3, expected fewer elements in array"},
      {target_error_text(R"(["tag","a","b"])"), "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
}

TEST(ShortcutsTest, DocumentRoundTripsPretty) {
  Target note{TargetKind::Note, "abc"};
  Document document;
  // Documents are keyed by store_key, the compact JSON array of server and user.
  document[store_key("https://q.test", "u1")] = {Binding{binding_id(note), note, "Daily", "ctrl+alt+D"}};
  document[store_key("https://q.test", "u2")] = {};
  EXPECT_EQ(store_key("https://q.test", "u1"), R"(["https://q.test","u1"])");
  // Bindings print their fields as id, target, title, hotkey. The target prints in object form,
  // and an empty binding list prints as [].
  const std::string expected = R"({
  "[\"https://q.test\",\"u1\"]": [
    {
      "id": "{\"kind\":\"note\",\"value\":\"abc\"}",
      "target": {
        "kind": "note",
        "value": "abc"
      },
      "title": "Daily",
      "hotkey": "ctrl+alt+D"
    }
  ],
  "[\"https://q.test\",\"u2\"]": []
})";
  EXPECT_EQ(write_document(document), expected);
  auto read_back = read_document(expected).value();
  EXPECT_EQ(write_document(read_back), expected);
  // An empty document writes as "{}".
  EXPECT_EQ(write_document({}), "{}");
}

TEST(ShortcutsTest, OneBadBindingFailsTheDocument) {
  // A single binding without hotkey makes the whole document fail with that binding's error.
  auto r = read_document(
      R"({"k1":[{"id":"i","target":["tag","t"],"title":"x","hotkey":"h"}],"k2":[{"id":"i","target":["tag","t"],"title":"x"}]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `hotkey`");
  // Bindings also read positionally, and they need all four elements.
  auto short_array = Binding::from_json(R"(["i",["tag","t"],"x"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 3, expected struct Binding with 4 elements");
  // A repeated document key lets the later list win. Here that list is a binding in array form.
  auto later_wins = read_document(R"({"k":[],"k":[["i",["tag","t"],"x","h"]]})").value();
  EXPECT_EQ(later_wins.at("k").size(), 1u);
}

TEST(ShortcutsTest, ViewsAreCompactWithRegisteredLast) {
  Target tag{TargetKind::Tag, "t"};
  std::vector<BindingView> views = {{Binding{binding_id(tag), tag, "T", "ctrl+T"}, false}};
  // Views are compact, and registered follows the binding's four fields.
  EXPECT_EQ(views_to_json(views),
            R"([{"id":"{\"kind\":\"tag\",\"value\":\"t\"}","target":{"kind":"tag","value":"t"},)"
            R"("title":"T","hotkey":"ctrl+T","registered":false}])");
  EXPECT_EQ(views_to_json({}), "[]");
}

}  // namespace
}  // namespace quillet::shortcuts
