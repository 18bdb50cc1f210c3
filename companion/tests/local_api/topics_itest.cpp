/*
 * Checks the local API's topic, tag and backlink listings against a store that is marked as
 * bootstrapped. Each test seeds notes through put, reads a GET body through rows, and compares
 * names, counts, latest times and paging fields. Topics come from the trimmed titles of notes that
 * are not in the trash. Catalogue data stored as a resource shows up only where it fits the
 * topic's own notes.
 */
#include "support/library.h"

#include <fmt/format.h>

namespace quillet::test {
namespace {

class TopicsTest : public LocalApiTest {
 protected:
  // The base SetUp runs first because bootstrapped writes through the store that it opens.
  void SetUp() override {
    LocalApiTest::SetUp();
    bootstrapped();
  }
  // The body of a GET that must be answered; an unanswered one fails the test and gives an empty
  // body.
  json::Value rows(const std::string& path) { return reply("GET", path).body; }
  // Collects each row's name in order, so sort orders can be compared as lists.
  static std::vector<std::string> names(const json::Value& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("name"));
    return out;
  }
};

// n-1, n-2 and n-3 trim to the same title, so Roadmap counts 3, and its lastAt is n-1's later
// activity; the trashed n-4 is left out. The untitled n-5 makes no topic, but its reference gives
// Plan one backlink.
TEST_F(TopicsTest, TopicsGroupTrimmedTitlesOfLiveNotesWithBacklinks) {
  put("n-1", R"("title":"Roadmap","topicRefs":["Roadmap"],"activityAt":"2024-05-01T00:00:00Z")");
  put("n-2", R"("title":"Roadmap")");
  put("n-3", R"("title":" Roadmap ")");
  put("n-4", R"("title":"Roadmap","deletedAt":"2024-03-01T00:00:00Z")");
  put("n-5", R"("text":"untitled","topicRefs":["Plan"])");
  put("n-6", R"("title":"Plan","topicRefs":["Roadmap"," Roadmap"])");
  auto topics = rows("/api/topics");
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0], json::Value::parse(
                           R"({"name":"Roadmap","count":3,"lastAt":"2024-05-01T00:00:00Z","backlinkCount":2})"));
  EXPECT_EQ(topics[1].at("name"), "Plan");
  EXPECT_EQ(topics[1].at("backlinkCount"), 1);

  // n-6 refers twice but is listed once; the topic's own notes are no backlinks.
  EXPECT_EQ(note_ids(rows("/api/topics/Roadmap/backlinks")), std::vector<std::string>{"n-6"});
}

// Roadmap keeps only n-pin among its pinned ids. The number 5, the other topic's n-else, the
// trashed n-trash and the unknown n-none are dropped. Other ends up with no catalogue fields at
// all, and neither color nor the string entry appears anywhere.
TEST_F(TopicsTest, CatalogueDataOnlyForNotesOfTheTopic) {
  put("n-sum", R"("title":"Roadmap")");
  put("n-pin", R"("title":"Roadmap")");
  put("n-else", R"("title":"Other")");
  put("n-trash", R"("title":"Roadmap","deletedAt":"2024-03-01T00:00:00Z")");
  auto catalog = json::Value::parse(R"([
    {"name":"Roadmap","iconUrl":"https://i/x.png","summaryNoteId":"n-sum","summaryExcerpt":"",
     "pinnedNoteIds":["n-pin",5,"n-else","n-trash","n-none"],"color":"red"},
    {"name":"Other","iconUrl":"","summaryNoteId":"n-trash","summaryExcerpt":"x","pinnedNoteIds":["n-sum"]},
    "junk"])");
  ASSERT_TRUE(store->put_resource("catalog:topics", catalog));
  auto topics = rows("/api/topics");
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0], json::Value::parse(R"({"name":"Roadmap","count":2,"lastAt":"2024-01-01T00:00:00Z",
    "iconUrl":"https://i/x.png","summaryNoteId":"n-sum","summaryExcerpt":"","pinnedNoteIds":["n-pin"]})"));
  EXPECT_EQ(topics[1], json::Value::parse(R"({"name":"Other","count":1,"lastAt":"2024-01-01T00:00:00Z"})"));

  // Catalogue text that is a single object rather than an array gives no topic any catalogue
  // fields.
  ASSERT_TRUE(store->put_resource_text("catalog:topics", R"({"name":"Roadmap"})"));
  EXPECT_FALSE(rows("/api/topics")[0].contains("iconUrl"));
}

TEST_F(TopicsTest, IndexPagesFiltersAndOrders) {
  int i = 0;
  for (const char* title : {"Crossroads", "Road trip", "Roadmap", "Road", "Budget"}) {
    put(fmt::format("n-{}", i), fmt::format(R"("title":"{}","activityAt":"2024-01-0{}T00:00:00Z")", title, i + 1));
    ++i;
  }
  // The query is trimmed and matched without regard to case. The expected order puts the exact
  // title first and Crossroads, which only contains the query, last.
  EXPECT_EQ(names(rows("/api/topics/index?q=%20ROAD%20").at("topics")),
            (std::vector<std::string>{"Road", "Road trip", "Roadmap", "Crossroads"}));
  // With sort=recent the newest activity comes first: Budget was given day 5 and Crossroads day 1.
  EXPECT_EQ(names(rows("/api/topics/index?sort=recent").at("topics")),
            (std::vector<std::string>{"Budget", "Road", "Roadmap", "Road trip", "Crossroads"}));
  EXPECT_EQ(names(rows("/api/topics/index?sort=recent&q=cross").at("topics")), std::vector<std::string>{"Crossroads"});

  // These 250 titles plus the five above make the 255 topics that every case expects as total.
  for (int n = 0; n < 250; ++n) put(fmt::format("n-many-{}", n), fmt::format(R"("title":"T{:03}")", n));
  // limit=0 is raised to 1 and limit=500 is capped at 200. No limit, or one that does not parse,
  // gives 100 rows. Offset 250 leaves 5 of the 255 rows and no nextOffset, and an offset at the
  // uint64 maximum returns no rows.
  struct Case {
    const char* query;
    size_t rows;
    std::optional<uint64_t> next;
  } cases[] = {
      {"limit=0", 1, 1},          {"limit=500", 200, 200},  {"", 100, 100},
      {"limit=x&offset=y", 100, 100}, {"offset=250", 5, std::nullopt}, {"offset=300", 0, std::nullopt},
      {"offset=18446744073709551615&limit=200", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = rows(std::string("/api/topics/index?") + c.query);
    EXPECT_EQ(body.at("topics").size(), c.rows) << c.query;
    EXPECT_EQ(body.at("total"), 255) << c.query;
    // nextOffset is present only when rows remain after this page.
    if (c.next) EXPECT_EQ(body.at("nextOffset"), *c.next) << c.query;
    else EXPECT_FALSE(body.contains("nextOffset")) << c.query;
  }
}

// Names must match exactly, case included, so "roadmap" finds nothing and the number is skipped. A
// names value that is not an array, or a body that is not an object, leaves the request unhandled.
TEST_F(TopicsTest, LookupByExactNames) {
  put("n-1", R"("title":"Roadmap")");
  put("n-2", R"("title":"roadmap x")");
  auto found = reply("POST", "/api/topics/lookup", R"({"names":["Roadmap","roadmap",5]})").body;
  EXPECT_EQ(names(found.at("topics")), std::vector<std::string>{"Roadmap"});
  EXPECT_FALSE(call("POST", "/api/topics/lookup", R"({"names":"Roadmap"})"));
  EXPECT_FALSE(call("POST", "/api/topics/lookup", "[]"));
}

// Tags are ordered by count, then by name. b's lastAt comes from n-2's later activity, and z
// appears only on the trashed n-3, so it is not listed.
TEST_F(TopicsTest, TagsByCountThenName) {
  put("n-1", R"("tags":["b","a"])");
  put("n-2", R"("tags":["b"],"activityAt":"2024-06-01T00:00:00Z")");
  put("n-3", R"("tags":["z"],"deletedAt":"2024-03-01T00:00:00Z")");
  EXPECT_EQ(rows("/api/tags"), json::Value::parse(R"([{"name":"b","count":2,"lastAt":"2024-06-01T00:00:00Z"},
    {"name":"a","count":1,"lastAt":"2024-01-01T00:00:00Z"}])"));
}

// Three notes link back to the target. Its reference to itself does not count, n-trash is in the
// trash, and n-string's contactRefs is a string rather than an array. n-data comes first, since it
// has the latest activity.
TEST_F(TopicsTest, NoteBacklinksAndTheirPages) {
  const std::string target = "0123456789abcdef01234567";
  put(target, R"("noteRefs":[{"slug":"s","noteId":"0123456789abcdef01234567","label":"me"}])");
  put("n-ref", R"("noteRefs":[{"slug":"s","noteId":"0123456789abcdef01234567","label":"l"}])");
  put("n-contact", R"("contactRefs":["0123456789abcdef01234567"])");
  put("n-data", R"("dataRefs":["x","0123456789abcdef01234567"],"activityAt":"2024-02-01T00:00:00Z")");
  put("n-trash", R"("contactRefs":["0123456789abcdef01234567"],"deletedAt":"2024-03-01T00:00:00Z")");
  put("n-string", R"("contactRefs":"0123456789abcdef01234567")");
  EXPECT_EQ(note_ids(rows("/api/notes/" + target + "/backlinks")),
            (std::vector<std::string>{"n-data", "n-ref", "n-contact"}));
  // A cursor that is not of the l: form is left unanswered locally.
  EXPECT_FALSE(call("GET", "/api/notes/" + target + "/backlinks?cursor=server"));

  for (int i = 0; i < 45; ++i) put(fmt::format("n-b{:02}", i), R"("topicRefs":["Big"])");
  // Cursor l:30 skips 30 of the 45 Big backlinks, which leaves 15 rows and no next cursor.
  auto page = rows("/api/topics/Big/backlinks?cursor=l:30&limit=30&preview=true");
  EXPECT_EQ(page.at("notes").size(), 15u);
  EXPECT_FALSE(page.contains("nextCursor"));
  // With limit=101 the first page ends at 30, as the returned cursor l:30 shows.
  EXPECT_EQ(rows("/api/topics/Big/backlinks?limit=101").at("nextCursor"), "l:30");
  EXPECT_EQ(rows("/api/topics/Big/backlinks?limit=100&limit=5").at("notes").size(), 45u);  // the first pair counts
}

}  // namespace
}  // namespace quillet::test
