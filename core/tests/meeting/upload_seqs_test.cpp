/*
 * Checks that collect_seqs adds to a set, keeping what it already held, only the non-negative
 * integer "seq" values of objects inside an array, while a lone top-level object adds nothing.
 */
#include "meeting/upload_seqs.h"

#include <gtest/gtest.h>

namespace quillet::meeting::upload {
namespace {

TEST(CollectSeqs, OnlyNonNegativeIntegerSeqsOfObjects) {
  std::set<uint64_t> seqs{9};
  collect_seqs(json::Value::parse(R"([{"seq":3},{"seq":-1},{"seq":2.5},{"seq":"4"},7,{"other":1},
                                      {"seq":18446744073709551615}])"),
               seqs);
  EXPECT_EQ(seqs, (std::set<uint64_t>{3, 9, 18446744073709551615ULL}));
  collect_seqs(json::Value::parse(R"({"seq":5})"), seqs);
  EXPECT_EQ(seqs.size(), 3u);
}

}  // namespace
}  // namespace quillet::meeting::upload
