/*
 * Tests the note part models Link, Image, MediaRef, DocRef and NoteRef. Each is read from JSON
 * text or a parsed value, as an object with named fields or an array in field order. Each is
 * written either with to_json in field order or with to_value, whose keys json::to_text prints
 * sorted. round_trip checks that both read paths write the same text. Errors read from text end
 * with a line and column, while errors read from values have none and can word a length error
 * differently.
 */
#include "api/models/note_parts.h"

#include <gtest/gtest.h>

namespace quillet::api::models {
namespace {

// Reads `text` as T from text and from its value form, writes it back, and
// returns the text written (or the error of the text read).
template <typename T>
std::string round_trip(std::string_view text) {
  auto from_text = T::from_json(text);
  // display() is used rather than message, so a failed text read shows with its position.
  if (!from_text) return "error: " + from_text.error().display();
  auto value = json::parse_value(text).value();
  auto from_value = T::from_value(value);
  EXPECT_TRUE(from_value) << text;
  std::string written = from_text->to_json().value();
  if (from_value) {
    EXPECT_EQ(from_value->to_json().value(), written) << text;
  }
  return written;
}

// Returns "no error" on success, so an input that reads when it should fail shows up as a plain
// mismatch.
template <typename T>
std::string text_error(std::string_view text) {
  auto r = T::from_json(text);
  return r ? "no error" : r.error().display();
}

template <typename T>
std::string value_error(std::string_view text) {
  auto r = T::from_value(json::parse_value(text).value());
  return r ? "no error" : r.error().display();
}

// A null title is left out and unknown keys are dropped. The time .500+00:00 is written as .5Z,
// while a +05:30 offset is kept as given.
TEST(NotePartsTest, RoundTripsInBothForms) {
  struct Case {
    std::string in, out;
  } links[] = {
      {R"({"url":"u","title":null})", R"({"url":"u"})"},
      {R"(["u"])", R"({"url":"u"})"},
      {R"({"url":"u","x":{"a":[1]}})", R"({"url":"u"})"},
      {R"({"archivedAt":"2024-05-01T10:00:00.500+00:00","url":"","title":""})",
       R"({"url":"","title":"","archivedAt":"2024-05-01T10:00:00.5Z"})"},
      {R"(["u",null,"2024-05-01T10:00:00+05:30"])",
       R"({"url":"u","archivedAt":"2024-05-01T10:00:00+05:30"})"},
  };
  for (const auto& c : links) EXPECT_EQ(round_trip<Link>(c.in), c.out) << c.in;

  // The Image array order is key, originalKey, width, height. The width and height cases cover the
  // ends of the i32 range, and a negative height is accepted.
  Case images[] = {
      {R"(["k",null,3,4])", R"({"key":"k","width":3,"height":4})"},
      {R"({"height":-1,"width":2147483647,"originalKey":"k","key":"k"})",
       R"({"key":"k","originalKey":"k","width":2147483647,"height":-1})"},
  };
  for (const auto& c : images) EXPECT_EQ(round_trip<Image>(c.in), c.out) << c.in;

  EXPECT_EQ(round_trip<MediaRef>(R"(["s","k","o",1,-2147483648])"),
            R"({"src":"s","key":"k","originalKey":"o","width":1,"height":-2147483648})");
  EXPECT_EQ(round_trip<DocRef>(R"({"noteId":"n","src":"s"})"), R"({"src":"s","noteId":"n"})");
  EXPECT_EQ(round_trip<NoteRef>(R"(["s","n"])"), R"({"slug":"s","noteId":"n"})");
  EXPECT_EQ(round_trip<NoteRef>(R"({"slug":"s","noteId":"n","label":"l\u00e9\/"})"),
            "{\"slug\":\"s\",\"noteId\":\"n\",\"label\":\"l\xc3\xa9/\"}");
}

// to_json keeps field order while to_value sorts keys, even though both hold the same fields.
TEST(NotePartsTest, ValueFormListsKeysSorted) {
  Image image{"k", "o", 1, 2};
  EXPECT_EQ(image.to_json().value(), R"({"key":"k","originalKey":"o","width":1,"height":2})");
  EXPECT_EQ(json::to_text(image.to_value().value()),
            R"({"height":2,"key":"k","originalKey":"o","width":1})");
  MediaRef media{"s", "k", "o", 1, 2};
  EXPECT_EQ(json::to_text(media.to_value().value()),
            R"({"height":2,"key":"k","originalKey":"o","src":"s","width":1})");
  Link link{"u", "t", base::DateTime::parse("2024-01-02T03:04:05Z").value()};
  EXPECT_EQ(json::to_text(link.to_value().value()),
            R"({"archivedAt":"2024-01-02T03:04:05Z","title":"t","url":"u"})");
}

// The column points at where the read stopped. For example, in {"URL":"u"} the missing url is
// reported at column 11, the closing brace. 1e2 reads as the float 100.0 and is rejected for an
// i32 field, and the string "12" is not converted to a number.
TEST(NotePartsTest, ErrorsFromText) {
  struct Case {
    std::string error, got;
  } cases[] = {
      {"missing field `url` at line 1 column 11", text_error<Link>(R"({"URL":"u"})")},
      {"missing field `src` at line 1 column 2", text_error<MediaRef>("{}")},
      {"missing field `key` at line 1 column 11", text_error<MediaRef>(R"({"src":"s"})")},
      {"missing field `src` at line 1 column 2", text_error<DocRef>("{}")},
      {"missing field `slug` at line 1 column 2", text_error<NoteRef>("{}")},
      {"duplicate field `key` at line 1 column 16", text_error<Image>(R"({"key":"a","key":"b"})")},
      {"invalid length 0, expected struct DocRef with 2 elements at line 1 column 2",
       text_error<DocRef>("[]")},
      {"invalid length 1, expected struct MediaRef with 5 elements at line 1 column 5",
       text_error<MediaRef>(R"(["s"])")},
      {"trailing characters at line 1 column 16", text_error<NoteRef>(R"(["a","b","c","d"])")},
      {"invalid type: integer `5`, expected struct Link at line 1 column 1", text_error<Link>("5")},
      {"invalid type: null, expected struct Image at line 1 column 4", text_error<Image>("null")},
      {"invalid type: null, expected a string at line 1 column 11",
       text_error<Link>(R"({"url":null})")},
      {"invalid value: integer `2147483648`, expected i32 at line 1 column 29",
       text_error<Image>(R"({"key":"k","width":2147483648})")},
      {"invalid type: floating point `100.0`, expected i32 at line 1 column 24",
       text_error<Image>(R"({"key":"k","width":100.0})")},
      {"invalid type: floating point `100.0`, expected i32 at line 1 column 22",
       text_error<Image>(R"({"key":"k","width":1e2})")},
      {"invalid type: string \"12\", expected i32 at line 1 column 23",
       text_error<Image>(R"({"key":"k","width":"12"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
  // Month 13 fails the date read. The error is placed at column 46, the closing quote of the date
  // string.
  EXPECT_TRUE(text_error<Link>(R"({"url":"u","archivedAt":"2024-13-01T00:00:00Z"})")
                  .ends_with("at line 1 column 46"));
  EXPECT_NE(text_error<Link>(R"({"url":"u","archivedAt":5})"), "no error");
}

TEST(NotePartsTest, ErrorsFromValues) {
  // NoteRef has three fields, so a four-value array fails. Here it fails with a length message,
  // whereas the text read of the same input reports trailing characters.
  EXPECT_EQ(value_error<NoteRef>(R"(["a","b","c","d"])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(value_error<DocRef>("[]"), "invalid length 0, expected struct DocRef with 2 elements");
  EXPECT_EQ(value_error<MediaRef>(R"({"src":"s"})"), "missing field `key`");
  EXPECT_EQ(value_error<Link>(R"("u")"), "invalid type: string \"u\", expected struct Link");
}

// A DateTime that cannot be written makes both to_json and to_value return an error instead of
// text.
TEST(NotePartsTest, UnwritableDateTimeFailsTheWrite) {
  Link link{"u", std::nullopt, base::DateTime::from_unix(300'000'000'000)};
  EXPECT_FALSE(link.to_json());
  EXPECT_FALSE(link.to_value());
}

}  // namespace
}  // namespace quillet::api::models
