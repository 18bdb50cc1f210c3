/*
 * Checks the note edits: building a new Note from a NoteInput, applying an input onto an existing
 * note, and collecting link targets from a note's text. input() reads a NoteInput from JSON, and
 * existing() builds a note with a title, flags and the extra keys reminders and tasks, so each
 * test can see which fields an input replaces, keeps or clears. apply_input also stamps updatedAt,
 * and activityAt too unless the input is interim.
 */
#include "notes/edits.h"

#include <gtest/gtest.h>

namespace quillet::notes {
namespace {

using api::models::Note;
using api::models::NoteInput;

NoteInput input(const std::string& json) {
  auto read = NoteInput::from_json(json);
  EXPECT_TRUE(read) << read.error().display();
  // On a read failure the test is marked failed and an empty input is returned, so the caller
  // still gets a value.
  return read ? std::move(*read) : NoteInput{};
}

Note existing() {
  auto note = Note::from_json(
      R"({"id":"n","title":"T","text":"old","relatesTo":"r","hotkey":"h","aiExcluded":true,"reminders":[1],)"
      R"("tasks":{"a":1},"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",)"
      R"("activityAt":"2024-01-01T00:00:00Z"})");
  EXPECT_TRUE(note);
  return *note;
}

TEST(NoteFromInput, EmptyInputGivesABareNote) {
  Note note = note_from_input("n1", "c1", input("{}"));
  EXPECT_EQ(note.id, "n1");
  EXPECT_EQ(note.client_id, "c1");
  EXPECT_EQ(note.text, "");
  EXPECT_TRUE(note.tags.empty() && note.links.empty() && note.images.empty());
  // A new note takes one timestamp for all three times.
  EXPECT_EQ(note.created_at, note.updated_at);
  EXPECT_EQ(note.created_at, note.activity_at);
  EXPECT_EQ(note.local_revision, 0);
  EXPECT_EQ(note.version, 0);
  EXPECT_FALSE(note.topic_refs);
  EXPECT_TRUE(note.extra.empty());
}

TEST(NoteFromInput, EmptyTextsAndFlagsFollowTheirRules) {
  Note note = note_from_input("n", "", input(R"({"relatesTo":"","hotkey":"","aiExcluded":false,"title":"",)"
                                              R"("reminders":{"x":1},"tasks":[{"id":1}]})"));
  // From a new input, empty relatesTo and title stay as empty strings, while an empty hotkey and a
  // false aiExcluded leave those fields unset; aiExcluded is set only when true.
  EXPECT_EQ(note.relates_to, "");
  EXPECT_FALSE(note.hotkey);
  EXPECT_FALSE(note.ai_excluded);
  EXPECT_EQ(note.title, "");
  EXPECT_FALSE(note.extra.contains("reminders"));  // never from a new input
  // Unlike reminders, a tasks value given in a new input is kept in extra.
  EXPECT_TRUE(note.extra.contains("tasks"));
  EXPECT_TRUE(note_from_input("n", "", input(R"({"aiExcluded":true})")).ai_excluded.value_or(false));
}

TEST(ApplyInput, ReplacesWhatTheInputCarriesAndStampsTheTimes) {
  Note note = existing();
  // On an existing note, empty relatesTo and hotkey, a false aiExcluded, and empty reminders and
  // tasks all remove the field, and topic_refs becomes an empty list rather than staying unset.
  apply_input(note, input(R"({"relatesTo":"","hotkey":"","aiExcluded":false,"reminders":[],"tasks":[]})"));
  EXPECT_EQ(note.text, "");        // no text empties it
  EXPECT_EQ(note.title, "T");      // no title keeps it
  EXPECT_FALSE(note.relates_to);
  EXPECT_FALSE(note.hotkey);
  EXPECT_FALSE(note.ai_excluded);
  EXPECT_FALSE(note.extra.contains("reminders"));
  EXPECT_FALSE(note.extra.contains("tasks"));
  EXPECT_GT(note.updated_at, *base::DateTime::parse("2024-01-01T00:00:00Z"));
  EXPECT_GE(note.activity_at, note.updated_at);
  EXPECT_EQ(note.topic_refs, std::vector<std::string>{});

  Note kept = existing();
  // A non-empty reminders replaces the old value; interim leaves activityAt at its old time while
  // updatedAt moves on.
  apply_input(kept, input(R"({"text":"x","reminders":{"at":1},"interim":true})"));
  EXPECT_EQ(kept.extra.at("reminders"), json::Value::parse(R"({"at":1})"));
  EXPECT_EQ(kept.extra.at("tasks"), json::Value::parse(R"({"a":1})"));  // absent: unchanged
  EXPECT_EQ(kept.activity_at, *base::DateTime::parse("2024-01-01T00:00:00Z"));  // interim
  EXPECT_NE(kept.updated_at, kept.activity_at);
}

TEST(ApplyInput, AiTagsNameOnlyTagsTheNoteCarries) {
  Note note = existing();
  note.extra["aiTags"] = json::Value::parse(R"(["y","z"])");
  // aiTags becomes the note's tags filtered to those named by the input's aiTags or the old
  // aiTags. Here the candidates are x, y and z, so all of x, y, x pass, with order and duplicates
  // kept. An empty result removes the key.
  apply_input(note, input(R"({"tags":["x","y","x"],"aiTags":["x"]})"));
  EXPECT_EQ(note.extra.at("aiTags"), json::Value::parse(R"(["x","y","x"])"));
  note.extra["aiTags"] = json::Value::parse(R"(["y"])");
  apply_input(note, input(R"({"tags":["x"]})"));
  EXPECT_FALSE(note.extra.contains("aiTags"));
  note.extra["aiTags"] = "x";  // not a list: no candidates
  apply_input(note, input(R"({"tags":["x"]})"));
  EXPECT_FALSE(note.extra.contains("aiTags"));
}

TEST(DeriveLocalRefs, CollectsLinkTargets) {
  struct Case {
    const char* text;
    std::vector<std::string> refs;
  };
  for (const Case& c : std::vector<Case>{
           {"[[Alpha]] then [[ beta | B ]] and [[Alpha]]", {"Alpha", "beta"}},
           {"[[n-42]] [[  ]]", {}},
           {"[[N-42]] [[n]]", {"N-42", "n"}},
           {"[[open only", {}},
           {"[[x|]] [[|x]]", {"x"}},
           {"[[a [[b]]", {"a [[b"}},
           {"[[b]] [[B]] [[a]]", {"B", "a", "b"}},
           {"no links", {}},
       }) {
    Note note = existing();
    note.text = c.text;
    // A target is the text inside [[ ]] before any |, trimmed. Blank targets, lowercase n- ones
    // and empty parts are skipped, duplicates collapse, and the result is sorted byte-wise, so B
    // comes before a; "[[a [[b]]" pairs the first [[ with the first ]].
    derive_local_refs(note);
    EXPECT_EQ(note.topic_refs, c.refs) << c.text;
  }
}

}  // namespace
}  // namespace quillet::notes
