/*
 * Checks the prepared-search store. Notes are spread over shards by SipHash-1-3 of their id, and
 * each shard gets a share of a byte budget for keeping the haystack texts it builds. Shard::field
 * ranks a note against query terms. The tests insert, invalidate and clear texts to check the byte
 * count, then rank sample notes: the result is the best field that any term hits, or kNoMatch when
 * any term is missing.
 */
#include "search/prepared.h"

#include <gtest/gtest.h>

namespace quillet::search::prepared {
namespace {

TEST(Partition, IsSipHash13OfTheIdAndA0xffByte) {
  // Reference values of SipHash-1-3 with a zero key.
  EXPECT_EQ(siphash13(0, 0, "abc\xff"), 17224545590736200989ULL);
  EXPECT_EQ(siphash13(0, 0, "0123456789abcdefXY"), 10017342707777225109ULL);
  // partition hashes the id followed by one 0xff byte and takes the result modulo the shard count;
  // with one shard, every id lands in shard 0.
  EXPECT_EQ(partition("abc", 4), 17224545590736200989ULL % 4);
  EXPECT_EQ(partition("anything", 1), 0u);
}

TEST(PreparedSearch, SplitsTheBudgetAndCapsShards) {
  PreparedSearch three(3);
  ASSERT_EQ(three.shards().size(), 3u);
  // The budget is divided evenly and the remainder goes to the first shards, so the shares differ
  // by at most one.
  EXPECT_EQ(three.shards()[0].budget, 111848107u);
  EXPECT_EQ(three.shards()[1].budget, 111848107u);
  EXPECT_EQ(three.shards()[2].budget, 111848106u);
  PreparedSearch by_default;
  EXPECT_GE(by_default.shards().size(), 1u);
  // With no count given, the store picks between one and four shards.
  EXPECT_LE(by_default.shards().size(), 4u);
}

TEST(PreparedSearch, InvalidateAndClearKeepTheByteCount) {
  PreparedSearch search(4);
  for (std::string id : {"a", "bb", "ccc"}) {
    Shard& shard = search.shard_of(id);
    std::string text = "text of " + id;
    ASSERT_TRUE(shard.texts.insert(id, id_hash(id), text));
    // used is kept in step by hand: id length plus text length for each insert.
    shard.used += id.size() + text.size();
  }
  Shard& of_bb = search.shard_of("bb");
  uint64_t before = of_bb.used;
  search.invalidate("bb");
  // Removing "bb" gives back its id length, 2, and its text length, 10.
  EXPECT_EQ(of_bb.used, before - 2 - 10);
  EXPECT_FALSE(of_bb.kept("bb"));
  search.invalidate("bb");  // nothing stored: nothing changes
  EXPECT_EQ(of_bb.used, before - 12);
  // clear empties every shard and zeroes used but keeps each budget.
  search.clear();
  for (const Shard& shard : search.shards()) {
    EXPECT_TRUE(shard.texts.empty());
    EXPECT_EQ(shard.used, 0u);
    EXPECT_GT(shard.budget, 0u);
  }
}

}  // namespace
}  // namespace quillet::search::prepared

#include "search/text.h"
#include "support/notes.h"

namespace quillet::search::prepared {
namespace {

using test::search_note;

uint8_t rank(const api::models::Note& note, const std::string& q, PreparedSearch& search) {
  // The query is split into terms and the note's own shard ranks it.
  Terms terms(text::query_terms(q));
  return search.shard_of(note.id).field(note, terms);
}

TEST(ShardField, RanksByTheBestFieldAndRequiresEveryTerm) {
  PreparedSearch search(2);
  auto note = search_note({.id = "n1",
                           .title = "Café Plans",
                           .tags = {"Work"},
                           .text = "Ежик in the fog",
                           .data_json = R"({"notes": "budget", "apiKey": "hidden", "img": "data:xyz1"})"});
  struct Case {
    const char* q;
    uint8_t rank;
  } cases[] = {
      {"cafe", 0},        {"plans", 0},          {"work", 1},         {"ёж", 2},
      {"budget", 3},      {"work ёжик", 1},      {"ежик cafe", 0},    {"hidden", kNoMatch},
      {"xyz1", kNoMatch}, {"cafe missing", kNoMatch}, {"fog work budget", 1},
  };
  // Lower is better: title 0, tags 1, text 2, data 3. Matching folds accents and ё/е, and the
  // values of apiKey and of the data: string are not searched.
  for (const auto& c : cases) EXPECT_EQ(rank(note, c.q, search), c.rank) << c.q;
}

TEST(ShardField, KeepsFullTextsWithinTheBudgetOnly) {
  PreparedSearch search(1);
  auto a = search_note({.id = "a", .title = "alpha", .text = "body one"});
  auto b = search_note({.id = "b", .title = "beta", .text = "body two"});
  EXPECT_EQ(rank(a, "alpha", search), 0);  // the quick pass is not kept
  EXPECT_EQ(search.shards()[0].used, 0u);
  // The title alone answered "alpha", so nothing was stored; "one" is only in the body, which
  // builds the full haystack and keeps it.
  EXPECT_EQ(rank(a, "one", search), 2);
  Shard& shard = search.shards()[0];
  ASSERT_TRUE(shard.kept("a"));
  EXPECT_EQ(*shard.kept("a"), text::haystack("alpha", {}, "body one", ""));
  // A kept text costs its id length plus its haystack size.
  EXPECT_EQ(shard.used, 1 + shard.kept("a")->size());

  shard.budget = shard.used;  // spent: results stay the same, nothing more is kept
  EXPECT_EQ(rank(b, "two", search), 2);
  EXPECT_FALSE(shard.kept("b"));
  // The title still answers through the quick pass, with no stored text.
  EXPECT_EQ(rank(b, "beta two", search), 0);

  // A stored text answers until it is invalidated.
  a.title = "gamma";
  // The kept haystack still has alpha in its title part, so the stale match ranks 0.
  EXPECT_EQ(rank(a, "alpha", search), 0);
  search.invalidate("a");
  EXPECT_EQ(rank(a, "alpha", search), kNoMatch);
  EXPECT_EQ(rank(a, "gamma", search), 0);
}

TEST(ShardField, ATermWithTheSeparatorOnlyMatchesAcrossFields) {
  PreparedSearch search(1);
  auto note = search_note({.id = "a", .title = "end", .tags = {"start"}});
  EXPECT_EQ(rank(note, "end\x01start", search), 0);
  EXPECT_EQ(rank(note, "nd\x01st", search), 0);
  // A term holding the \x01 separator can only match where title and tags meet in the haystack;
  // start followed by x is not there.
  EXPECT_EQ(rank(note, "start\x01x", search), kNoMatch);
}

TEST(ShardField, NoTermsRankZero) {
  PreparedSearch search(1);
  Terms none(text::query_terms("   "));
  // An empty term list gives every note the best rank.
  EXPECT_EQ(search.shards()[0].field(search_note({.id = "a"}), none), 0);
}

}  // namespace
}  // namespace quillet::search::prepared
