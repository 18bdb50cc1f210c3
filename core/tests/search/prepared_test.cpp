#include "search/prepared.h"

#include <gtest/gtest.h>

namespace quillet::search::prepared {
namespace {

TEST(Partition, IsSipHash13OfTheIdAndA0xffByte) {
  // Reference values of SipHash-1-3 with a zero key.
  EXPECT_EQ(siphash13(0, 0, "abc\xff"), 17224545590736200989ULL);
  EXPECT_EQ(siphash13(0, 0, "0123456789abcdefXY"), 10017342707777225109ULL);
  EXPECT_EQ(partition("abc", 4), 17224545590736200989ULL % 4);
  EXPECT_EQ(partition("anything", 1), 0u);
}

TEST(PreparedSearch, SplitsTheBudgetAndCapsShards) {
  PreparedSearch three(3);
  ASSERT_EQ(three.shards().size(), 3u);
  EXPECT_EQ(three.shards()[0].budget, 111848107u);
  EXPECT_EQ(three.shards()[1].budget, 111848107u);
  EXPECT_EQ(three.shards()[2].budget, 111848106u);
  PreparedSearch by_default;
  EXPECT_GE(by_default.shards().size(), 1u);
  EXPECT_LE(by_default.shards().size(), 4u);
}

TEST(PreparedSearch, InvalidateAndClearKeepTheByteCount) {
  PreparedSearch search(4);
  for (std::string id : {"a", "bb", "ccc"}) {
    Shard& shard = search.shard_of(id);
    shard.texts[id] = "text of " + id;
    shard.used += id.size() + shard.texts[id].size();
  }
  Shard& of_bb = search.shard_of("bb");
  uint64_t before = of_bb.used;
  search.invalidate("bb");
  EXPECT_EQ(of_bb.used, before - 2 - 10);
  EXPECT_FALSE(of_bb.texts.contains("bb"));
  search.invalidate("bb");  // nothing stored: nothing changes
  EXPECT_EQ(of_bb.used, before - 12);
  search.clear();
  for (const Shard& shard : search.shards()) {
    EXPECT_TRUE(shard.texts.empty());
    EXPECT_EQ(shard.used, 0u);
    EXPECT_GT(shard.budget, 0u);
  }
}

}  // namespace
}  // namespace quillet::search::prepared
