/*
 * Tests NoteInput, read from JSON text or from a parsed value and written back with to_json or
 * to_value. input_written reads the same text both ways and checks that both write identical text,
 * so each round-trip case covers both read paths at once. The cases cover which absent, null or
 * empty fields are left out of the output, the positional array form, nesting through editorBase,
 * the exact read errors, the two key orders on write, and building an input from a Note.
 */
#include "api/models/note_input.h"

#include <gtest/gtest.h>

namespace quillet::api::models {
namespace {

// A failed text read is returned as "error: " plus its message so it shows in the mismatch. The
// value read is compared only when the text read succeeded.
std::string input_written(std::string_view text) {
  auto input = NoteInput::from_json(text);
  if (!input) return "error: " + input.error().message;
  auto from_value = NoteInput::from_value(json::parse_value(text).value());
  EXPECT_TRUE(from_value) << text;
  std::string out = input->to_json().value();
  if (from_value) {
    EXPECT_EQ(from_value->to_json().value(), out) << text;
  }
  return out;
}

// text and the three lists are always written, even when empty. Every other field appears only
// when it is set.
constexpr std::string_view kEmpty = R"({"text":"","tags":[],"links":[],"images":[]})";

// A null title or null data counts as absent, but an empty title string and an empty data object
// are written. editorBase is read but not written. An unknown "seq" is dropped. createdAt is kept
// as the given string, so "not a time" passes. Array-form links, images and docRefs are written as
// objects, and task object keys come out sorted.
TEST(NoteInputTest, RoundTrips) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{}", std::string(kEmpty)},
      {"[]", std::string(kEmpty)},
      {"[null,7]", R"({"localRevision":7,"text":"","tags":[],"links":[],"images":[]})"},
      {R"({"title":null})", std::string(kEmpty)},
      {R"({"title":""})", R"({"text":"","title":"","tags":[],"links":[],"images":[]})"},
      {R"({"interim":false})", R"({"text":"","tags":[],"links":[],"images":[],"interim":false})"},
      {R"({"data":null})", std::string(kEmpty)},
      {R"({"data":{}})", R"({"data":{},"text":"","tags":[],"links":[],"images":[]})"},
      {R"({"editorBase":{"text":"old","tags":["x"]},"text":"t"})",
       R"({"text":"t","tags":[],"links":[],"images":[]})"},
      {R"({"baseVersion":-5})", R"({"text":"","tags":[],"links":[],"images":[],"baseVersion":-5})"},
      {R"({"createdAt":"not a time"})",
       R"({"text":"","tags":[],"links":[],"images":[],"createdAt":"not a time"})"},
      {R"({"seq":{"a":[1,2]},"text":"x"})", R"({"text":"x","tags":[],"links":[],"images":[]})"},
      {R"({"aiTags":["a"],"tasks":[{"b":1,"a":2}],"reminders":5,"aiExcluded":true,"hotkey":"h",)"
       R"("clientId":"meeting-1","relatesTo":"r","derivedFrom":[],"docRefs":[["s","n"]],)"
       R"("mediaRefs":[],"images":[["k"]],"links":[["u"]],"tags":["t"],"type":"meeting","localRevision":3})",
       R"({"localRevision":3,"type":"meeting","text":"","tags":["t"],"links":[{"url":"u"}],)"
       R"("images":[{"key":"k"}],"mediaRefs":[],"docRefs":[{"src":"s","noteId":"n"}],"derivedFrom":[],)"
       R"("relatesTo":"r","clientId":"meeting-1","hotkey":"h","aiExcluded":true,"reminders":5,)"
       R"("tasks":[{"a":2,"b":1}],"aiTags":["a"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(input_written(c.in), c.out) << c.in;

  // editorBase holds another input, read the same way, so nesting can go more than one level deep.
  auto nested = NoteInput::from_json(R"({"editorBase":{"editorBase":{"text":"deep"}}})").value();
  ASSERT_TRUE(nested.editor_base);
  ASSERT_TRUE(nested.editor_base->editor_base);
  EXPECT_EQ(nested.editor_base->editor_base->text, "deep");
  NoteInput copy = nested;  // the nested input is copied, not shared
  // Replacing the original's editor_base must leave the copy's nested chain unchanged.
  nested.editor_base = EditorBase();
  EXPECT_EQ(copy.editor_base->editor_base->text, "deep");
}

TEST(NoteInputTest, ReadErrors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"editorBase":"x"})", "invalid type: string \"x\", expected struct NoteInput"},
      {R"({"editorBase":{"text":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"localRevision":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"localRevision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"interim":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("text")", "invalid type: string \"text\", expected struct NoteInput"},
      {R"({"links":[{"title":"t"}]})", "missing field `url`"},
      {R"({} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = NoteInput::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

// The positional form has 22 slots. In this input, slot 1 is localRevision, zero-based slot 15 is
// baseVersion, and slot 17 is hotkey.
TEST(NoteInputTest, ArrayFormHoldsAtMostTwentyTwoValues) {
  // Every position holds a value of its own type.
  std::string full =
      R"([null,1,"t",{},"x","ti",[],[],[],[],[],[],"r","c","id",2,true,"h",false,[],{},[]])";
  auto input = NoteInput::from_value(json::parse_value(full).value());
  ASSERT_TRUE(input) << input.error().display();
  EXPECT_EQ(input->hotkey, "h");
  EXPECT_EQ(input->base_version, 2);

  // Appending null gives 23 values. The value read reports the length, while the text read reports
  // trailing characters, so the two paths fail with different messages.
  std::string too_long = full.substr(0, full.size() - 1) + ",null]";
  auto from_value = NoteInput::from_value(json::parse_value(too_long).value());
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message, "invalid length 23, expected fewer elements in array");
  auto from_text = NoteInput::from_json(too_long);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().message, "trailing characters");
}

// to_value sorts keys alphabetically. to_json writes them in field-table order, with text and the
// lists before baseVersion and aiTags.
TEST(NoteInputTest, ValueFormIsSortedAndTextFormInTableOrder) {
  NoteInput input;
  input.ai_tags = std::vector<std::string>{"a"};
  input.base_version = 4;
  EXPECT_EQ(json::to_text(input.to_value().value()),
            R"({"aiTags":["a"],"baseVersion":4,"images":[],"links":[],"tags":[],"text":""})");
  EXPECT_EQ(input.to_json().value(),
            R"({"text":"","tags":[],"links":[],"images":[],"baseVersion":4,"aiTags":["a"]})");
}

// from_note keeps localRevision, type, data, text, title, tags, clientId, hotkey and aiExcluded,
// and writes the note's version 9 as baseVersion. id, derivedFrom, relatesTo, the timestamps and
// the unknown "x" are not carried over.
TEST(NoteInputTest, MadeFromANoteCarriesItsEditableContent) {
  auto note = Note::from_json(
                  R"({"localRevision":3,"x":1,"id":"n","type":"meeting","text":"body","title":"T",)"
                  R"("tags":["a"],"derivedFrom":["d"],"relatesTo":"r","version":9,"clientId":"c",)"
                  R"("hotkey":"h","aiExcluded":false,"data":[1],"createdAt":"2024-05-01T10:00:00Z",)"
                  R"("updatedAt":"2024-05-01T10:00:00Z","activityAt":"2024-05-01T10:00:00Z"})")
                  .value();
  EXPECT_EQ(NoteInput::from_note(note).to_json().value(),
            R"({"localRevision":3,"type":"meeting","data":[1],"text":"body","title":"T","tags":["a"],)"
            R"("links":[],"images":[],"clientId":"c","baseVersion":9,"hotkey":"h","aiExcluded":false})");
}

}  // namespace
}  // namespace quillet::api::models
