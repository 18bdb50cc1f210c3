/*
 * Unit-tests the pure helpers behind the local routes. These are the note sort orders and their
 * tie-breaks, topic-name ordering, small list builders, backlink and topic-membership lookups over
 * a NoteMap, and the number and cursor parsers. Note values are built by the note() helper, and
 * lists hold pointers into a vector that outlives them.
 */
#include "local_api/routes.h"

#include <gtest/gtest.h>

namespace quillet::local_api {
namespace {

// `members` is the inside of a JSON object without its braces. Its keys override the default id
// and timestamps before the value is parsed into a Note.
Note note(const std::string& id, const std::string& members = "") {
  auto value = json::Value::parse("{" + members + "}");
  json::Value v{{"id", id},
                {"createdAt", "2024-01-01T00:00:00Z"},
                {"updatedAt", "2024-01-01T00:00:00Z"},
                {"activityAt", "2024-01-01T00:00:00Z"}};
  for (auto& [key, member] : value.items()) v[key] = member;
  auto parsed = Note::from_value(v);
  // A parse failure is recorded as a test failure. The dereference on the next line still follows
  // it.
  EXPECT_TRUE(parsed) << parsed.error().display();
  return *parsed;
}

std::vector<std::string> ids_of(const NoteList& notes) {
  std::vector<std::string> out;
  for (const Note* n : notes) out.push_back(n->id);
  return out;
}

using V = std::vector<std::string>;

TEST(NoteOrders, KeysAndTieBreaks) {
  std::vector<Note> notes{
      note("b", R"("createdAt":"2024-05-01T10:00:00+02:00","activityAt":"2024-02-01T00:00:00Z")"),
      note("a", R"("createdAt":"2024-05-01T08:00:00Z","deletedAt":"2024-03-01T00:00:00Z")"),
      note("c", R"("createdAt":"2023-01-01T00:00:00Z","deletedAt":"2024-04-01T00:00:00Z","topicOrder":5.5)"),
      note("d", R"("createdAt":"2023-11-14T22:13:20Z","topicOrder":0)"),  // 1,700,000,000,000 ms
      note("e", R"("topicOrder":-1,"activityAt":"2024-02-01T00:00:00Z")"),
  };
  // Each order sorts a NoteList of pointers into `notes` in place. The result is read back as ids.
  auto sorted = [&](void (*order)(NoteList&)) {
    NoteList list;
    for (const Note& n : notes) list.push_back(&n);
    order(list);
    return ids_of(list);
  };
  // b's 10:00+02:00 is 08:00Z, the same instant as a. Ties are broken by id, ascending here and
  // descending in the newest-first form.
  EXPECT_EQ(sorted(order_created), (V{"c", "d", "e", "a", "b"}));  // a and b are the same instant
  EXPECT_EQ(sorted(order_created_newest), (V{"b", "a", "e", "d", "c"}));
  // Ordered by activityAt, newest first. Ties fall back to descending id: e before b, then d, c,
  // a.
  EXPECT_EQ(sorted(newest_first), (V{"e", "b", "d", "c", "a"}));
  // Trashed notes come first, most recently deleted first (c in April, then a in March). The rest
  // follow by descending id.
  EXPECT_EQ(sorted(order_trashed), (V{"c", "a", "e", "d", "b"}));
  // Only c's positive topicOrder of 5.5 is used as the key. d's 0 and e's -1 fall back to
  // createdAt in milliseconds, which places d (2023) before e (the 2024 default) and both before a
  // and b.
  EXPECT_EQ(sorted(order_topic), (V{"c", "d", "e", "a", "b"}));
  EXPECT_EQ(topic_key(notes[3]), 1'700'000'000'000.0);
  EXPECT_EQ(topic_key(notes[2]), 5.5);
}

// The match order ranks names for the query "pro" as exact matches first, then prefix matches
// alphabetically, then matches found elsewhere in the name, with rows that have no name last. The
// recent order sorts by lastAt, newest first.
TEST(TopicOrders, MatchClassAndRecent) {
  auto rows = [](std::initializer_list<const char*> json) {
    std::vector<json::Value> out;
    for (const char* j : json) out.push_back(json::Value::parse(j));
    return out;
  };
  auto names = [](const std::vector<json::Value>& rows) {
    V out;
    for (const auto& r : rows) out.push_back(r.contains("name") ? r.at("name").get<std::string>() : "-");
    return out;
  };
  auto match = rows({R"({"name":"Big project"})", R"({"name":"Project"})", R"({"name":"Pro"})", R"({"name":"Prose"})", "{}"});
  order_topic_match(match, "pro");
  EXPECT_EQ(names(match), (V{"Pro", "Project", "Prose", "Big project", "-"}));

  auto recent = rows({R"({"name":"b"})", R"({"name":"z","lastAt":"2024-01-01T00:00:00Z"})",
                      R"({"name":"a","lastAt":"2024-01-01T00:00:00Z"})", R"({"lastAt":"2024-01-01T00:00:00Z"})",
                      R"({"name":"n","lastAt":"2024-06-01T00:00:00Z"})"});
  // Among the three rows sharing one lastAt, the nameless row comes first and the named ones
  // follow alphabetically. The row without lastAt goes last.
  order_topic_recent(recent);
  EXPECT_EQ(names(recent), (V{"n", "-", "a", "z", "b"}));
}

// comma_list trims entries and drops blank ones, while path_segments keeps empty segments.
// lookup_names keeps only the string entries.
TEST(Collectors, SmallListBuilders) {
  EXPECT_EQ(comma_list(" a, ,b ,"), (V{"a", "b"}));
  EXPECT_EQ(comma_list(""), V{});
  EXPECT_EQ(path_segments("api//notes"), (V{"api", "", "notes"}));
  EXPECT_EQ(path_segments(""), V{""});
  EXPECT_EQ(lookup_names(json::Value::parse(R"(["a",1,null,"b"])")), (V{"a", "b"}));
  std::vector<json::Value> items{json::Value::parse(R"({"name":"Roadmap"})"), json::Value::parse(R"({"name":"x"})"),
                                 json::Value::parse(R"({"name":5})")};
  // Keeps only items whose name is a string equal to one of the given names, with case counting,
  // so "Roadmap" and the numeric name are both removed.
  topics_named(items, {"x", "roadmap"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("name"), "x");
  // The comparison ignores case beyond ASCII (the Cyrillic text) and matches on a substring.
  EXPECT_TRUE(name_matches(json::Value::parse(R"({"name":"Большой ROADMAP"})"), "большой road"));
  // A value with no "name" never matches, even an empty query.
  EXPECT_FALSE(name_matches(json::Value::parse(R"({"title":"x"})"), ""));
}

// The cache maps ids to shared immutable Notes, the same shape the store uses.
TEST(Collectors, BacklinksAndTopicMembership) {
  store::NoteMap cache;
  auto add = [&](Note n) {
    std::string id = n.id;
    cache.emplace(std::move(id), std::make_shared<const Note>(std::move(n)));
  };
  add(note("t", R"("title":" Roadmap ","noteRefs":[{"slug":"s","noteId":"t","label":"self"}])"));
  add(note("r", R"("title":"Roadmap","topicRefs":["Roadmap"])"));
  add(note("p", R"("title":"Plan","topicRefs":[" Roadmap "],"dataRefs":["t"])"));
  add(note("u", R"("topicRefs":["Roadmap"])"));
  add(note("x", R"("topicRefs":["Roadmap"],"contactRefs":["t"],"deletedAt":"2024-03-01T00:00:00Z")"));
  auto sorted_ids = [](NoteList list) {
    auto v = ids_of(list);
    std::sort(v.begin(), v.end());
    return v;
  };
  // p points at t through dataRefs. t's reference to itself is ignored, and x is trashed.
  EXPECT_EQ(sorted_ids(backlink_notes(cache, "t")), (V{"p"}));
  // Topic refs match after trimming. r, whose title is the topic name, and the trashed x are left
  // out.
  EXPECT_EQ(sorted_ids(topic_backlink_notes(cache, "Roadmap")), (V{"p", "u"}));
  // Membership is true for t, whose title trims to "Roadmap", and false for u and x, which only
  // list the topic in topicRefs.
  EXPECT_TRUE(note_in_topic(cache, "t", "Roadmap"));
  EXPECT_FALSE(note_in_topic(cache, "x", "Roadmap"));
  EXPECT_FALSE(note_in_topic(cache, "u", "Roadmap"));
  // The named field must be an array that holds the id. p has no contactRefs, so that check is
  // false.
  EXPECT_TRUE(kept_array_contains(*cache.at("p"), "dataRefs", "t"));
  EXPECT_FALSE(kept_array_contains(*cache.at("p"), "contactRefs", "t"));
}

// plain_number accepts digits with an optional "+" and nothing else, up to UINT64_MAX. Signs,
// exponents, spaces and overflow all fail.
TEST(Parsers, NumbersAndCursors) {
  EXPECT_EQ(plain_number("+42"), 42u);
  EXPECT_EQ(plain_number("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "1e3", "18446744073709551616", " 1"}) EXPECT_FALSE(plain_number(bad)) << bad;
  // A blank cursor means offset 0. Surrounding spaces are trimmed, and the "l:" prefix must be
  // lowercase.
  EXPECT_EQ(local_cursor(" "), 0u);
  EXPECT_EQ(local_cursor(" l:30 "), 30u);
  EXPECT_FALSE(local_cursor("L:30"));
  // UINT64_MAX - 1 plus 5 would wrap, so the sum stops at UINT64_MAX.
  EXPECT_EQ(saturating_end(UINT64_MAX - 1, 5), UINT64_MAX);
}

}  // namespace
}  // namespace quillet::local_api
