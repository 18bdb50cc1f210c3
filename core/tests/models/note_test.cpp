/*
 * Checks that a Note read from JSON text or from a parsed value tree is written back with a fixed
 * key order, with its required keys always present and its optional keys only when set, and that
 * both readers fail with the same messages. Small helpers add the timestamps every note needs
 * (with_times), read a note and write it again (written, written_from_value), or return only the
 * error message (error_of, value_error_of). Most tests compare the text path with the value path
 * so the two readers stay in step. Unknown keys are kept in `extra` and written right after
 * localRevision, while the value form sorts every key byte-wise.
 */
#include "api/models/note.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillet::api::models {
namespace {

// The three timestamp keys a note must carry; with_times puts them first so each case lists only
// its own members.
constexpr std::string_view kTimes =
    R"("createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00Z","activityAt":"2024-05-01T10:00:00Z")";

std::string with_times(std::string_view members) {
  std::string out = "{";
  out += kTimes;
  // The comma is added only when members follow, so with_times("") still gives a valid object
  // holding just the three times.
  if (!members.empty()) out += ",";
  out += members;
  return out + "}";
}

std::string written(std::string_view text) {
  auto note = Note::from_json(text);
  // A read failure is returned as "error: " plus its display form, so a failing case shows its
  // reason in the mismatch output.
  if (!note) return "error: " + note.error().display();
  return note->to_json().value();
}

std::string error_of(std::string_view text) {
  auto note = Note::from_json(text);
  return note ? "no error" : note.error().message;
}

// The same read from a value tree, which takes its own way for the types that
// can, and must end as reading the text does.
std::string written_from_value(std::string_view text) {
  // parse_value(...).value() needs well-formed JSON; every case here is well-formed, even those
  // whose note is rejected.
  auto note = Note::from_value(json::parse_value(text).value());
  if (!note) return "error: " + note.error().display();
  return note->to_json().value();
}

std::string value_error_of(std::string_view text) {
  auto note = Note::from_value(json::parse_value(text).value());
  return note ? "no error" : note.error().message;
}

TEST(NoteTest, SmallestNoteIsWrittenWithEveryAlwaysKey) {
  // Only id and the times are given, yet localRevision, text, tags, links, images, topicOrder and
  // version are still written with their defaults, topicOrder as 0.0; every other optional key is
  // left out.
  EXPECT_EQ(written(with_times(R"("id":"n1")")),
            R"({"localRevision":0,"id":"n1","text":"","tags":[],"links":[],"images":[],)"
            R"("topicOrder":0.0,"createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00Z",)"
            R"("activityAt":"2024-05-01T10:00:00Z","version":0})");
}

TEST(NoteTest, FullNoteRoundTripsByteExact) {
  const std::string full =
      R"({"localRevision":7,"demo":[1,{"a":null}],"folded":true,"id":"n","type":"meeting",)"
      R"("data":{"a":1,"b":[true]},"userPluginId":"p","userPluginRevision":-3,"text":"line\n\"q\"",)"
      R"("title":"","tags":["a","b"],"links":[{"url":"u","archivedAt":"2024-05-01T10:00:00+02:00"}],)"
      R"("images":[{"key":"k","width":1}],"mediaRefs":[],"docRefs":[{"src":"s","noteId":"d"}],)"
      R"("topicRefs":["t"],"linkSlug":"slug","noteRefs":[{"slug":"s","noteId":"x","label":"l"}],)"
      R"("derivedFrom":["f"],"relatesTo":"r","topicOrder":1.25,"createdAt":"2024-05-01T10:00:00.5Z",)"
      R"("updatedAt":"2024-05-01T10:00:00.000000001-05:00","activityAt":"2024-05-01T10:00:00Z",)"
      R"("deletedAt":"2024-05-02T00:00:00Z","version":-1,"clientId":"c","isTranslation":false,)"
      R"("partial":true,"isShared":false,"hotkey":"h","aiExcluded":true})";
  // Every known key plus the unknown demo and folded: the output must match the input byte for
  // byte, including time-zone offsets and fractional seconds.
  EXPECT_EQ(written(full), full);
  auto from_value = Note::from_value(json::parse_value(full).value()).value();
  EXPECT_EQ(from_value.to_json().value(), full);
  // is_folded reads the unknown "folded" key from extra, which shows that unknown keys also
  // survive the value-tree reader.
  EXPECT_TRUE(from_value.is_folded());
}

TEST(NoteTest, PresenceAndValueRules) {
  struct Case {
    std::string members;
    std::string expect_in_output;  // a fragment of the written text
    bool present;
  } cases[] = {
      {R"("id":"n","title":null)", R"("title")", false},
      {R"("id":"n","title":"")", R"("title":"")", true},
      {R"("id":"n","data":null)", R"("data")", false},
      {R"("id":"n","data":{})", R"("data":{})", true},
      {R"("id":"n","data":{"b":1,"a":2})", R"("data":{"a":2,"b":1})", true},
      {R"("id":"n","topicOrder":3)", R"("topicOrder":3.0)", true},
      {R"("id":"n","version":-1)", R"("version":-1)", true},
      {R"("id":"n","userPluginRevision":null)", R"("userPluginRevision")", false},
      {R"("id":"n","mediaRefs":[])", R"("mediaRefs":[])", true},
      {R"("id":"n","createdAt":"2024-05-01T10:00:00.500+00:00")",
       R"("createdAt":"2024-05-01T10:00:00.5Z")", true},
      {R"("id":"n","createdAt":"2024-05-01T10:00:00+02:00")",
       R"("createdAt":"2024-05-01T10:00:00+02:00")", true},
      {R"("id":"n","createdAt":"2024-05-01T10:00:00.000Z")", R"("createdAt":"2024-05-01T10:00:00Z")",
       true},
  };
  for (const auto& c : cases) {
    // createdAt given in the case replaces the fixture's, so build the object by hand.
    std::string text = "{" + c.members;
    // A fixture time is appended only when the case does not name that key, since a second
    // createdAt would fail as a duplicate field.
    for (std::string_view key : {"createdAt", "updatedAt", "activityAt"}) {
      if (c.members.find(key) == std::string::npos)
        text += fmt::format(R"(,"{}":"2024-05-01T10:00:00Z")", key);
    }
    text += "}";
    std::string out = written(text);
    // present=false means the key must be missing from the output: a null title, data or
    // userPluginRevision is read as unset, not as null. The createdAt cases show that .500+00:00
    // is written as .5Z, that .000Z loses its fraction, and that +02:00 is kept.
    EXPECT_EQ(out.find(c.expect_in_output) != std::string::npos, c.present) << text << " → " << out;
    // Both readers must give the same text, including where numbers, data keys and dates are
    // normalised.
    EXPECT_EQ(written_from_value(text), out) << text;
  }
}

TEST(NoteTest, ReadErrors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"updatedAt":"2024-05-01T10:00:00Z"})", "missing field `id`"},
      {R"({"id":"n","createdAt":"2024-05-01T10:00:00Z","activityAt":"2024-05-01T10:00:00Z"})",
       "missing field `updatedAt`"},
      {with_times(R"("id":"n","id":"m")"), "duplicate field `id`"},
      {with_times(R"("id":"n","topicOrder":null)"), "invalid type: null, expected f64"},
      {with_times(R"("id":"n","localRevision":1.5)"),
       "invalid type: floating point `1.5`, expected i64"},
      {with_times(R"("id":"n","localRevision":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with_times(R"("id":"n","localRevision":null)"), "invalid type: null, expected i64"},
      {with_times(R"("id":"n","userPluginRevision":2147483648)"),
       "invalid value: integer `2147483648`, expected i32"},
      {with_times(R"("id":"n","tags":null)"), "invalid type: null, expected a sequence"},
      {with_times(R"("id":"n","tags":[1])"), "invalid type: integer `1`, expected a string"},
      {with_times(R"("id":"n","links":[{"url":"u"},{"title":"t"}])"), "missing field `url`"},
      {with_times(R"("id":"n","isShared":"yes")"),
       "invalid type: string \"yes\", expected a boolean"},
      {with_times(R"("id":"n","deletedAt":5)"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {"[]", "invalid type: sequence, expected struct Note"},
      {R"("note")", "invalid type: string \"note\", expected struct Note"},
  };
  for (const auto& c : cases) {
    // 9223372036854775808 is one past the i64 maximum and 2147483648 is one past the i32 maximum,
    // so they fail as invalid values rather than invalid types.
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
    // A value tree cannot hold a key twice.
    if (!c.error.starts_with("duplicate")) {
      // The value-tree reader must give the same message, including for top-level arrays and
      // strings.
      EXPECT_EQ(value_error_of(c.text), c.error) << c.text;
    }
  }
  // A bad date-time fails with the date-time reader's message, positioned in the text.
  auto bad_date = Note::from_json(with_times(R"("id":"n","deletedAt":"yesterday")"));
  ASSERT_FALSE(bad_date);
  // at.known() is true when the error carries a position in the input text.
  EXPECT_TRUE(bad_date.error().at.known());
}

TEST(NoteTest, UnknownKeysAreKeptAfterLocalRevision) {
  // Duplicate unknown keys are accepted and the last one wins, so demo ends as 2. Keys are
  // case-sensitive, so "ID" is stored as an unknown key beside "id".
  auto note = Note::from_json(with_times(R"("folded":true,"id":"n","demo":1,"demo":2,"ID":"x")")).value();
  EXPECT_TRUE(note.is_folded());
  EXPECT_EQ(note.extra.size(), 3u);
  EXPECT_EQ(note.extra.at("demo"), 2);
  std::string text = note.to_json().value();
  EXPECT_TRUE(text.starts_with(R"({"localRevision":0,)")) << text;
  // Unknown keys come out before id, whatever their place in the input.
  EXPECT_LT(text.find(R"("demo":2)"), text.find(R"("id":"n")"));
  EXPECT_LT(text.find(R"("folded":true)"), text.find(R"("id":"n")"));
  EXPECT_LT(text.find(R"("ID":"x")"), text.find(R"("id":"n")"));

  // is_folded needs a JSON true: neither the string "true" nor an absent key counts.
  note.extra["folded"] = "true";
  EXPECT_FALSE(note.is_folded());
  note.extra.clear();
  EXPECT_FALSE(note.is_folded());
}

TEST(NoteTest, ValueFormOrdersKeysByteWise) {
  auto note = Note::from_json(with_times(R"("id":"n","zeta":1,"Alpha":2)")).value();
  // The value tree orders keys byte-wise, so the uppercase "Alpha" sorts before "activityAt", and
  // unknown keys are mixed in among the known ones.
  std::string text = json::to_text(note.to_value().value());
  EXPECT_EQ(text,
            R"({"Alpha":2,"activityAt":"2024-05-01T10:00:00Z","createdAt":"2024-05-01T10:00:00Z",)"
            R"("id":"n","images":[],"links":[],"localRevision":0,"tags":[],"text":"","topicOrder":0.0,)"
            R"("updatedAt":"2024-05-01T10:00:00Z","version":0,"zeta":1})");
  // topicOrder must be held as the float 0.0 in the tree, matching the 0.0 written in the text
  // form.
  EXPECT_TRUE(json::same(note.to_value().value()["topicOrder"], json::Value(0.0)));
}

TEST(NoteTest, UnwritableDateTimeFailsBothWriters) {
  auto note = Note::from_json(with_times(R"("id":"n")")).value();
  // A date that the date-time writer cannot express must make both to_json(out) and to_value
  // report failure instead of producing text.
  note.deleted_at = base::DateTime::from_unix(-70'000'000'000);  // before year 0
  std::string out;
  EXPECT_FALSE(note.to_json(out));
  EXPECT_FALSE(note.to_value());
}

}  // namespace
}  // namespace quillet::api::models
