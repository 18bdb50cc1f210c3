/*
 * Tests for the search store helpers: ordering and paging of ranked hits, prepared search over
 * candidate notes, and counting of tags and titles. page_hits sorts hits by rank, then by newest
 * activity, then by smaller id. It cuts one page by offset and limit, while total still counts
 * every hit. search_page_prepared must return the same page whether its PreparedSearch was built
 * with 4 or with 1, and again when it answers a repeated query. count_into, counted_items and
 * sort_counted keep the latest instant per name and order names by count, then by name.
 */
#include "search/store.h"

#include "support/notes.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace quillet::search::store {
namespace {

using test::search_note;

// Collects the note ids of a page in page order, so a whole ordering can be compared in one
// expectation.
std::vector<std::string> ids(const Page& page) {
  std::vector<std::string> out;
  for (const Hit& hit : page.hits) out.push_back(hit.note->id);
  return out;
}

TEST(PageHits, CutsOnePageAndCountsEveryHit) {
  std::vector<Note> notes;
  // Notes n100..n144 get activity equal to their index, so n144 is the newest and n100 the oldest.
  for (int i = 0; i < 45; ++i) notes.push_back(search_note({.id = "n" + std::to_string(100 + i), .activity_seconds = i}));
  std::vector<Hit> hits;
  for (const Note& n : notes) hits.push_back(Hit{&n, 0});
  // A fixed-seed shuffle makes the page order come from page_hits' own sort and not from the input
  // order.
  std::shuffle(hits.begin(), hits.end(), std::mt19937(7));

  // Newest first, the list runs n144..n100. Offset 30 starts at n114 (144 - 30), and only 45 - 30
  // = 15 hits remain for a limit of 30.
  auto page = page_hits(hits, 30, 30);
  EXPECT_EQ(page.total, 45u);
  ASSERT_EQ(page.hits.size(), 15u);
  EXPECT_EQ(page.hits.front().note->id, "n114");  // newest first
  EXPECT_EQ(page.hits.back().note->id, "n100");

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t offset, limit;
    size_t rows;
  } cases[] = {{60, 30, 0}, {0, 0, 0}, {0, kMax, 45}, {kMax, kMax, 0}, {kMax - 1, 5, 0}, {44, kMax, 1}};
  for (const auto& c : cases) {
    auto cut = page_hits(hits, c.offset, c.limit);
    EXPECT_EQ(cut.hits.size(), c.rows) << c.offset << "+" << c.limit;
    // total counts all 45 hits whatever the cut.
    EXPECT_EQ(cut.total, 45u);
  }
}

TEST(RankHits, RankThenNewestThenSmallerId) {
  auto a = search_note({.id = "b", .activity_seconds = 5});
  auto b = search_note({.id = "a", .activity_seconds = 5});
  auto c = search_note({.id = "ab", .activity_seconds = 9});
  auto d = search_note({.id = "z", .activity_seconds = 1});
  // d has rank 0, so it leads although it is oldest. Among rank 1, c (activity 9) comes next, and
  // a and b tie on rank and activity, so ids "a" then "b" settle it.
  std::vector<Hit> hits{{&a, 1}, {&b, 1}, {&c, 1}, {&d, 0}};
  auto page = page_hits(hits, 0, 10);
  EXPECT_EQ(ids(page), (std::vector<std::string>{"z", "ab", "a", "b"}));
}

TEST(SearchPagePrepared, WhiteSpaceQueryListsEveryCandidateNewestFirst) {
  std::vector<Note> notes{search_note({.id = "x", .activity_seconds = 1}), search_note({.id = "y", .activity_seconds = 2})};
  std::vector<const Note*> candidates{&notes[0], &notes[1]};
  prepared::PreparedSearch search(4);
  // A query of only white space has no terms, so every candidate is a hit and newest-first
  // ordering puts y (activity 2) before x (1).
  auto page = search_page_prepared(candidates, search, " \t ", 0, 30);
  ASSERT_TRUE(page);
  EXPECT_EQ(ids(*page), (std::vector<std::string>{"y", "x"}));
}

TEST(SearchPagePrepared, ThreadedSearchEqualsTheInlineOne) {
  // The words mix Cyrillic Ё, accents, Hangul and full-width letters, so queries such as "елка
  // cafe" and "abc" only match after folding.
  const char* words[] = {"roadmap", "Ёлка", "budget", "café", "한국", "meeting", "ＡＢＣ", "plan"};
  std::vector<Note> notes;
  std::mt19937 random(42);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int w = 0; w < 6; ++w) text += std::string(words[random() % 8]) + " ";
    notes.push_back(search_note({.id = "id" + std::to_string(i),
                                 .title = words[random() % 8],
                                 .tags = {words[random() % 8]},
                                 .text = text,
                                 .activity_seconds = static_cast<int64_t>(random() % 1000)}));
  }
  std::vector<const Note*> candidates;
  for (const Note& n : notes) candidates.push_back(&n);
  for (const char* q : {"roadmap", "елка cafe", "abc 한국", "nothing-here"}) {
    // Fresh searches for each query, so the inline run cannot reuse texts kept by the threaded
    // one.
    prepared::PreparedSearch four(4), one(1);
    auto threaded = search_page_prepared(candidates, four, q, 30, 50);
    auto inline_page = search_page_prepared(candidates, one, q, 30, 50);
    ASSERT_TRUE(threaded && inline_page);
    EXPECT_EQ(threaded->total, inline_page->total) << q;
    EXPECT_EQ(ids(*threaded), ids(*inline_page)) << q;
    // A second run answers from the kept texts with the same page.
    auto again = search_page_prepared(candidates, four, q, 30, 50);
    EXPECT_EQ(ids(*again), ids(*threaded)) << q;
  }
}

TEST(CountInto, KeepsTheLaterInstantAndOrdersByCountThenName) {
  CountMap map;
  auto at = [](int64_t s) { return base::DateTime::from_unix(s); };
  count_into(map, "beta", at(10));
  // An earlier instant adds to the count but leaves last_at at 10.
  count_into(map, "beta", at(5));  // earlier: lastAt stays
  count_into(map, "alpha", at(1));
  count_into(map, "alpha", at(20));
  count_into(map, "a", at(3));
  // "B" sorts before "a" below, so ties on count compare names by bytes, not case-insensitively.
  count_into(map, "B", at(3));
  auto items = counted_items(map);
  sort_counted(items);
  ASSERT_EQ(items.size(), 4u);
  // alpha and beta both count 2, so alpha wins on name; a and B count 1 each.
  EXPECT_EQ(items[0].name, "alpha");
  EXPECT_EQ(items[0].last_at, at(20));
  EXPECT_EQ(items[1].name, "beta");
  EXPECT_EQ(items[1].last_at, at(10));
  EXPECT_EQ(items[2].name, "B");
  EXPECT_EQ(items[3].name, "a");
}

// Note 1 lists tag x twice and both count. Note 4 is trashed and ignored, the padded title "
// Roadmap " counts as "Roadmap", and the blank title of note 5 is not counted.
TEST(Counts, TagsAndTitlesOfLiveNotes) {
  quillet::store::NoteMap notes;
  auto add = [&](Note n, bool trashed = false) {
    // Any deleted_at marks the note trashed.
    if (trashed) n.deleted_at = base::DateTime::from_unix(1);
    // The id is copied out before n is moved into the shared note.
    std::string id = n.id;
    notes.emplace(std::move(id), std::make_shared<const Note>(std::move(n)));
  };
  add(search_note({.id = "1", .title = "Roadmap", .tags = {"x", "x"}}));
  add(search_note({.id = "2", .title = " Roadmap ", .tags = {"y"}}));
  add(search_note({.id = "3", .title = "Roadmap"}));
  add(search_note({.id = "4", .title = "Roadmap", .tags = {"y"}}), true);
  add(search_note({.id = "5", .title = "  "}));
  auto tags = tag_counts(notes);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "x");
  EXPECT_EQ(tags[0].count, 2);
  EXPECT_EQ(tags[1].count, 1);
  auto titles = title_counts(notes);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].name, "Roadmap");
  EXPECT_EQ(titles[0].count, 3);
}

}  // namespace
}  // namespace quillet::search::store
