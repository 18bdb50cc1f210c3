/*
 * Checks note_preview, the JSON form of a note for lists. Notes from note_with carry server-only
 * keys and a local revision. With its second argument true, the preview shortens text to 500
 * characters at a readable break, caps images for demo notes, and marks the result partial. Cut
 * points are traced character by character in WhereTheTextIsCut.
 */
#include "local_api/local_api.h"

#include <gtest/gtest.h>

namespace quillet::local_api {
namespace {

// Builds a stored note with localRevision 7, version 99, partial set, an owner and `images`
// entries keyed k0, k1 and so on. `more` is spliced in after the images array and must start with
// a comma. The text is set after parsing, so it needs no JSON escaping.
Note note_with(const std::string& text, size_t images = 0, const std::string& more = "") {
  std::string json = R"({"id":"n-1","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",)"
                     R"("activityAt":"2024-01-01T00:00:00Z","localRevision":7,"version":99,"partial":true,)"
                     R"("localOwner":"someone","images":[)";
  for (size_t i = 0; i < images; ++i) json += (i ? "," : "") + std::string(R"({"key":"k)") + std::to_string(i) + R"("})";
  json += "]" + more + "}";
  auto note = Note::from_json(json);
  EXPECT_TRUE(note) << note.error().display();
  note->text = text;
  return *note;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Returns only the shortened text of a non-demo note without images.
std::string cut_text(const std::string& text) {
  json::Value v = note_preview(note_with(text), true);
  return v.at("text").get<std::string>();
}

TEST(NotePreview, LocalVersionAndServerOnlyKeys) {
  json::Value full = note_preview(note_with(repeat("a", 600), 6), false);
  // The reported version is derived from localRevision 7, giving 1,000,000,007, not from the
  // stored version 99.
  EXPECT_EQ(full.at("version"), 1'000'000'007);
  EXPECT_FALSE(full.contains("localOwner"));
  EXPECT_FALSE(full.contains("partial"));  // even though the note's own flag is true
  EXPECT_EQ(full.at("text").get<std::string>().size(), 600u);
  EXPECT_EQ(full.at("images").size(), 6u);
}

// The limit is 500 characters. Each "ж" is two bytes, so 500 of them (1000 bytes) still pass
// whole.
TEST(NotePreview, CountsCharactersNotBytes) {
  EXPECT_FALSE(note_preview(note_with(repeat("a", 500)), true).contains("textTruncated"));
  EXPECT_FALSE(note_preview(note_with(repeat("ж", 500)), true).contains("partial"));
  // At 501 characters the text is cut to 500, and both textTruncated and partial are set.
  json::Value cut = note_preview(note_with(repeat("ж", 501)), true);
  EXPECT_EQ(cut.at("text"), repeat("ж", 500));
  EXPECT_EQ(cut.at("textTruncated"), true);
  EXPECT_EQ(cut.at("partial"), true);
}

// Within the first 500 characters, a line feed at or after character 300 (60 %) wins. Otherwise
// the last space at or after 300 is used, or else the cut is hard at 500. A trailing space is
// dropped, and an unclosed fence, comment or link start pulls the cut back before it. For example,
// in "plain bracket" the last space sits at 299, below 300, so the cut is hard: 300 + 1 + 199 =
// 500.
TEST(NotePreview, WhereTheTextIsCut) {
  const std::string words = repeat("word ", 120);  // 600 characters
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      // A line feed at or after 60 % wins over a later space.
      {"line feed late", repeat("a", 350) + "\n" + repeat("b", 100) + " " + repeat("c", 100),
       repeat("a", 350)},
      // A line feed before 60 % is ignored; the last space is used.
      {"line feed early", repeat("a", 100) + "\n" + repeat("b", 300) + " " + repeat("c", 200),
       repeat("a", 100) + "\n" + repeat("b", 300)},
      {"no break", repeat("x", 600), repeat("x", 500)},
      {"space too early", repeat("a", 100) + " " + repeat("b", 500), repeat("a", 100) + " " + repeat("b", 399)},
      {"words", words, repeat("word ", 99) + "word"},
      {"open fence", repeat("a ", 150) + "```\n" + repeat("c", 300), repeat("a ", 149) + "a"},
      {"fence at start", "```" + repeat("c", 600), ""},
      {"closed fence", "```x```" + repeat(" y", 300), "```x```" + repeat(" y", 246)},
      {"open comment", repeat("a ", 150) + "<!-- " + repeat("c", 400), repeat("a ", 149) + "a"},
      {"closed comment", "<!-- c -->" + repeat(" y", 300), "<!-- c -->" + repeat(" y", 244)},
      {"cut link", repeat("a ", 150) + "[label](http://" + repeat("c", 400), repeat("a ", 149) + "a"},
      {"plain bracket", repeat("a ", 150) + "[" + repeat("c", 400), repeat("a ", 150) + "[" + repeat("c", 199)},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_text(c.text), c.expected) << c.name;
}

// Demo notes keep their full text but list at most 5 images, with imageCount giving the real total
// of 6. They are still marked partial.
TEST(NotePreview, DemoNotesKeepTheirTextButNotTheirImages) {
  json::Value demo = note_preview(note_with(repeat("a", 600), 6, R"(,"demo":true)"), true);
  EXPECT_EQ(demo.at("text").get<std::string>().size(), 600u);
  EXPECT_FALSE(demo.contains("textTruncated"));
  EXPECT_EQ(demo.at("images").size(), 5u);
  EXPECT_EQ(demo.at("imageCount"), 6);
  EXPECT_EQ(demo.at("partial"), true);
  // Only a boolean true marks a note as demo. The string "true" is cut like any other note.
  EXPECT_EQ(note_preview(note_with(repeat("a", 600), 0, R"(,"demo":"true")"), true).at("textTruncated"), true);
  // Five images are within the cap, so no imageCount is added.
  EXPECT_FALSE(note_preview(note_with("", 5), true).contains("imageCount"));
}

}  // namespace
}  // namespace quillet::local_api
