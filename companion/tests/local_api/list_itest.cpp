/*
 * Exercises the local note list and count routes through LocalApiTest: first-page paging with
 * "l:<offset>" cursors, limit parsing, filters, search ranking, the ids form, and which queries
 * the local layer declines. A falsy call() result means the request got no local answer, online or
 * offline as the last argument says. Each test calls bootstrapped() first so that reads are not
 * held back.
 */
#include "support/library.h"

#include <fmt/format.h>

namespace quillet::test {
namespace {

// Adds two helpers on top of LocalApiTest's put, reply and call.
class ListTest : public LocalApiTest {
 protected:
  // Notes "n-00" .. "n-(count-1)", the later ones newer.
  void put_many(int count, const std::string& more = "") {
    // Seconds are printed as two digits, so only counts up to 60 give valid timestamps. `more` is
    // appended straight after activityAt and must therefore begin with a comma.
    for (int i = 0; i < count; ++i) {
      put(fmt::format("n-{:02}", i), fmt::format(R"("activityAt":"2024-02-01T00:00:{:02}Z"{})", i, more));
    }
  }
  // Counts the rows in the "notes" array of a GET reply. `offline` is passed through to reply.
  size_t rows(const std::string& query, bool offline = false) {
    return reply("GET", "/api/notes?" + query, "null", offline).body.at("notes").size();
  }
};

// 46 notes are stored, but the folded one is never listed, so 45 remain. The default page holds
// 30, giving "l:30" as the next cursor, and the second page holds the last 15, ending on the
// oldest note, n-00.
TEST_F(ListTest, FirstPageNewestFirstWithALocalCursor) {
  bootstrapped();
  put_many(45);
  put("n-folded", R"("folded":true)");
  auto first = reply("GET", "/api/notes").body;
  ASSERT_EQ(first.at("notes").size(), 30u);
  EXPECT_EQ(first.at("notes")[0].at("id"), "n-44");
  EXPECT_EQ(first.at("nextCursor"), "l:30");
  auto second = reply("GET", "/api/notes?cursor=l:30").body;
  EXPECT_EQ(second.at("notes").size(), 15u);
  EXPECT_FALSE(second.contains("nextCursor"));
  EXPECT_EQ(second.at("notes")[14].at("id"), "n-00");
}

// Any limit that is not a plain number from 1 to 100 falls back to 30. A leading "+" and
// surrounding spaces are accepted. A cursor past the end gives an empty page, and an empty cursor
// means the first page. For example, cursor=l:+40 skips 40 of the 45 notes and leaves 5.
TEST_F(ListTest, LimitsAndCursors) {
  bootstrapped();
  put_many(45);
  struct Case {
    const char* query;
    size_t rows;
  } cases[] = {
      {"limit=40", 40}, {"limit=%2B40", 40}, {"limit= 7 ", 7}, {"limit=101", 30}, {"limit=0", 30},
      {"limit=-5", 30}, {"limit=ten", 30},  {"limit=150", 30}, {"limit=", 30},   {"limit=99999999999999999999", 30},
      {"cursor=l:60", 0}, {"cursor=", 30},  {"cursor=l:%2B40", 5}, {"cursor=l:44&limit=1&limit=2", 1},
      {"cursor=l:18446744073709551615&limit=100", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.query), c.rows) << c.query;
  // Offset plus limit near the largest integer: no wrap, no next cursor.
  EXPECT_FALSE(reply("GET", "/api/notes?cursor=l:18446744073709551600&limit=100").body.contains("nextCursor"));
  // A page that ends exactly on the last note has no next cursor; one short of it has.
  struct Next {
    // The next cursor appears only while offset plus limit stays below 45. For example, limit=44
    // gives "l:44", and cursor=l:14 with the default 30 also ends at 44.
    const char* query;
    const char* next;  // none: no "nextCursor"
  } nexts[] = {
      {"limit=45", nullptr}, {"cursor=l:15", nullptr}, {"cursor=l:40&limit=5", nullptr},
      {"limit=44", "l:44"},  {"cursor=l:14", "l:44"},
  };
  for (const auto& n : nexts) {
    auto body = reply("GET", std::string("/api/notes?") + n.query).body;
    if (n.next) {
      EXPECT_EQ(body.value("nextCursor", json::Value()), n.next) << n.query;
    } else {
      EXPECT_FALSE(body.contains("nextCursor")) << n.query;
    }
  }
  // Cursors that are not "l:" followed by a plain number up to UINT64_MAX are left for the server,
  // both online and offline.
  for (const char* server_cursor : {"cursor=abc", "cursor=l:", "cursor=l:-1", "cursor=l:1x", "cursor=l:18446744073709551616"}) {
    EXPECT_FALSE(call("GET", std::string("/api/notes?") + server_cursor)) << server_cursor;
    EXPECT_FALSE(call("GET", std::string("/api/notes?") + server_cursor, "null", true)) << server_cursor;
  }
}

// Folder, semantic, trashed search and the upcoming and typeOrder sorts are declined online but
// still answered with 200 offline.
TEST_F(ListTest, ServerOnlyRequestsOnlineAndTheirOfflineAnswers) {
  bootstrapped();
  put_many(3);
  for (const char* query : {"folder=x", "semantic=true", "q=x&trashed=true", "sort=upcoming", "sort=typeOrder"}) {
    EXPECT_FALSE(call("GET", std::string("/api/notes?") + query)) << query;
    EXPECT_EQ(reply("GET", std::string("/api/notes?") + query, "null", true).status, 200) << query;
  }
  // Offline, a trashed search answers with an empty list, while sort=upcoming simply lists all
  // three notes.
  EXPECT_EQ(rows("q=x&trashed=true", true), 0u);
  EXPECT_EQ(rows("sort=upcoming", true), 3u);
  // today and semantic=false do not stop a local answer.
  EXPECT_EQ(rows("today=1&semantic=false"), 3u);
}

// A fuzzy search that finds nothing locally is declined only on the first page, only online, and
// only for exactly fuzzy=true. In every other case it returns an empty local page.
TEST_F(ListTest, FuzzyFallbackOnlyForAnEmptyFirstPageOnline) {
  bootstrapped();
  put_many(2, R"(,"title":"roadmap")");
  EXPECT_FALSE(call("GET", "/api/notes?q=nothing&fuzzy=true"));
  EXPECT_EQ(rows("q=nothing&fuzzy=true&cursor=l:30"), 0u);
  EXPECT_EQ(rows("q=nothing&fuzzy=true", true), 0u);
  EXPECT_EQ(rows("q=nothing&fuzzy=TRUE"), 0u);
  EXPECT_EQ(rows("q=roadmap&fuzzy=true"), 2u);
}

// Seven notes with mixed tags, titles, types, trash and folding. The ids lambda sorts the result,
// so these comparisons ignore list order.
TEST_F(ListTest, Filters) {
  bootstrapped();
  put("n-a", R"("tags":["a","b"],"title":"Plan","type":"note")");
  put("n-b", R"("tags":["a"],"title":" Plan ")");
  put("n-c", R"("title":"plan","type":"meeting")");
  put("n-d", R"("type":"")");
  put("n-t", R"("title":"Plan","deletedAt":"2024-03-01T00:00:00Z")");
  put("n-u", R"("deletedAt":"2024-04-01T00:00:00Z","folded":true)");
  put("n-v", R"("title":"Plan","folded":true)");
  auto ids = [&](const std::string& query) {
    auto v = note_ids(reply("GET", "/api/notes?sort=createdAt&" + query).body);
    std::sort(v.begin(), v.end());
    return v;
  };
  using V = std::vector<std::string>;
  // Listing two tags needs a note carrying both of them.
  EXPECT_EQ(ids("tags=a,b"), (V{"n-a"}));
  EXPECT_EQ(ids("tags=a"), (V{"n-a", "n-b"}));
  // Blank tags are dropped, leaving no tag filter, so every note that is neither trashed nor
  // folded comes back.
  EXPECT_EQ(ids("tags=%20,%20,"), (V{"n-a", "n-b", "n-c", "n-d"}));
  // A missing or empty type counts as "note", and type matching is case-sensitive.
  EXPECT_EQ(ids("type=note"), (V{"n-a", "n-b", "n-d"}));
  EXPECT_EQ(ids("type=Note"), V{});
  // Titles match after trimming (" Plan " counts) and are case-sensitive (the lowercase "plan"
  // does not).
  EXPECT_EQ(ids("title=Plan"), (V{"n-a", "n-b"}));
  EXPECT_EQ(ids("untitled=true"), (V{"n-d"}));
  // The trashed view includes the folded trashed note n-u. Here the later deletion comes first.
  EXPECT_EQ(note_ids(reply("GET", "/api/notes?trashed=true&sort=createdAt").body), (V{"n-u", "n-t"}));
}

TEST_F(ListTest, IdsFormIgnoresEverythingElse) {
  bootstrapped();
  put("n-x");
  put("n-y");
  put("n-gone", R"("deletedAt":"2024-03-01T00:00:00Z")");
  // The ids form returns ids in the order given, keeps duplicates, trims spaces, skips empty
  // entries, deleted notes and unknown ids, ignores limit and sort, and never adds a next cursor.
  auto body = reply("GET", "/api/notes?ids=n-x,%20n-y,n-x,,n-gone,n-none&limit=1&sort=createdAt").body;
  EXPECT_EQ(note_ids(body), (std::vector<std::string>{"n-x", "n-y", "n-x"}));
  EXPECT_FALSE(body.contains("nextCursor"));
}

// q is trimmed and matched without regard to case against title, tags and text. Trashed and folded
// notes are excluded.
TEST_F(ListTest, SearchRanksTitleHitsFirstAndIgnoresTheSort) {
  bootstrapped();
  put("n-text", R"("text":"the Roadmap is here","activityAt":"2024-05-01T00:00:00Z")");
  put("n-title", R"("title":"Roadmap","activityAt":"2024-01-01T00:00:00Z")");
  put("n-tag", R"("tags":["roadmap"])");
  put("n-trash", R"("title":"Roadmap","deletedAt":"2024-03-01T00:00:00Z")");
  put("n-fold", R"("title":"Roadmap","folded":true)");
  put("n-other", R"("title":"Budget")");
  // Title hits come before tag hits, which come before text hits, even though n-text has the
  // newest activity and sort=createdAt is asked for.
  EXPECT_EQ(note_ids(reply("GET", "/api/notes?q=%20ROADMAP%20&sort=createdAt").body),
            (std::vector<std::string>{"n-title", "n-tag", "n-text"}));
  auto page = reply("GET", "/api/notes?q=roadmap&limit=2").body;
  // Search pages use the same "l:<offset>" cursors as plain lists.
  EXPECT_EQ(page.at("nextCursor"), "l:2");
  EXPECT_FALSE(reply("GET", "/api/notes?q=roadmap&limit=3").body.contains("nextCursor"));  // ends on the last hit
}

// Of the three notes, n-b is trashed, so the default count is 2.
TEST_F(ListTest, CountFiltersAndKeys) {
  bootstrapped();
  put("n-a", R"("tags":["a"],"title":"Plan")");
  put("n-b", R"("tags":["a"],"deletedAt":"2024-03-01T00:00:00Z")");
  put("n-c", R"("title":"Plan","type":"meeting")");
  auto count = [&](const std::string& query, bool offline = false) {
    return reply("GET", "/api/notes/count?" + query, "null", offline).body.at("count").get<uint64_t>();
  };
  EXPECT_EQ(count(""), 2u);
  EXPECT_EQ(count("tags=a"), 1u);
  // With trashed=true only the trashed note is counted, and its tag still matches.
  EXPECT_EQ(count("tags=a&trashed=true"), 1u);
  EXPECT_EQ(count("title=&type=meeting"), 1u);
  EXPECT_EQ(count("title=Plan&q="), 2u);  // blank values are ignored whatever the key
  // A non-blank q or untitled is declined online.
  EXPECT_FALSE(call("GET", "/api/notes/count?q=x"));
  EXPECT_FALSE(call("GET", "/api/notes/count?untitled=true"));
  // Offline, both q and untitled are ignored, so the count is the two untrashed notes.
  EXPECT_EQ(count("q=x&untitled=true", true), 2u);
}

}  // namespace
}  // namespace quillet::test
