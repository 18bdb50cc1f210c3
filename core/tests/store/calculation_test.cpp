/*
 * Tests keep_calculation, which copies a previous note's calculation data into a calculator note
 * whose text matches the previous one once outer white space is trimmed. The copy needs the
 * previous calculation's version to be the integer 2 and one result per text line, with null
 * counting as a result. It also requires that the note has no calculation of its own or that only
 * the previous one has newer rates. In every other case the note is left exactly as it was, and a
 * null previous adds no data.
 */
#include "store/calculation.h"

#include <gtest/gtest.h>

namespace quillet::store {
namespace {

using api::models::Note;

// Builds the note through Note::from_json with fixed timestamps. data is raw JSON and is left out
// when empty.
Note calculator(const std::string& text, const std::string& data, const std::string& type = "calculator") {
  std::string json = R"({"id":"c","type":")" + type + R"(","text":)" + json::Value(text).dump() +
                     R"(,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",)"
                     R"("activityAt":"2024-01-01T00:00:00Z")" +
                     (data.empty() ? "" : R"(,"data":)" + data) + "}";
  auto note = Note::from_json(json);
  EXPECT_TRUE(note) << note.error().display();
  return *note;
}

std::string calc(const std::string& text, const std::string& results, const std::string& more = "",
                 const std::string& version = "2") {
  // version and results are spliced in raw, so "2.0" reaches the parser as a number with a
  // fraction, and more adds members inside the calculation object.
  return R"({"calculation":{"version":)" + version + R"(,"text":)" + json::Value(text).dump() + R"(,"results":)" +
         results + more + "}}";
}

TEST(KeepCalculation, CarriesTheLastResultsOverWhileTheTextStaysTheSame) {
  struct Case {
    const char* name;
    Note note;
    Note previous;
    bool carried;
  };
  const std::string rates_old = R"(,"ratesFetchedAt":"2024-01-01T00:00:00Z")";
  const std::string rates_new = R"(,"ratesFetchedAt":"2024-06-01T00:00:00Z")";
  std::vector<Case> cases = {
      {"same text, no data", calculator(" 1+1\n2 ", ""), calculator("1+1\n2", calc("1+1\n2", R"(["2",null])")), true},
      {"text changed", calculator("1+2", ""), calculator("1+1", calc("1+1", R"(["2"])")), false},
      {"version 2.0 is not valid", calculator("1+1", ""), calculator("1+1", calc("1+1", R"(["2"])", "", "2.0")),
       false},
      {"one result too few", calculator("a\nb", ""), calculator("a\nb", calc("a\nb", R"(["1"])")), false},
      {"not a calculator", calculator("1+1", "", "note"), calculator("1+1", calc("1+1", R"(["2"])")), false},
      {"own valid calculation, neither has rates", calculator("1+1", calc("1+1", R"(["x"])")),
       calculator("1+1", calc("1+1", R"(["2"])")), false},
      {"own rates as new as previous", calculator("1+1", calc("1+1", R"(["x"])", rates_new)),
       calculator("1+1", calc("1+1", R"(["2"])", rates_new)), false},
      {"previous rates newer", calculator("1+1", calc("1+1", R"(["x"])", rates_old)),
       calculator("1+1", calc("1+1", R"(["2"])", rates_new)), true},
      {"only previous has rates", calculator("1+1", calc("1+1", R"(["x"])")),
       calculator("1+1", calc("1+1", R"(["2"])", rates_old)), true},
  };
  for (Case& c : cases) {
    Note before = c.note;
    keep_calculation(c.note, &c.previous);
    if (c.carried) {
      ASSERT_TRUE(c.note.data) << c.name;
      EXPECT_TRUE(json::same((*c.note.data)["calculation"], (*c.previous.data)["calculation"])) << c.name;
    } else {
      // Compares the whole note's JSON, so a case that is not carried must change nothing at all.
      EXPECT_TRUE(json::same(*c.note.to_value(), *before.to_value())) << c.name;
    }
  }
  Note alone = calculator("1+1", "");
  keep_calculation(alone, nullptr);
  EXPECT_FALSE(alone.data);
}

}  // namespace
}  // namespace quillet::store
