#pragma once
// The in-memory prepared search texts of a library's notes, split into shards
// by note id so that a search can fan out with one thread per shard. The store
// owns one and keeps it in step with its note cache.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillet::search::prepared {

struct Shard {
  std::unordered_map<std::string, std::string> texts;  // note id -> prepared text
  uint64_t used = 0;    // sum of (id length + text length) over `texts`
  uint64_t budget = 0;  // fixed at creation
};

// Which of `shard_count` shards holds the id: 0 for one shard, otherwise
// SipHash-1-3 (zero key) of the id's bytes and a 0xff byte, modulo the count.
size_t partition(std::string_view id, size_t shard_count);

// SipHash-1-3 with a 128-bit key given as two little-endian halves.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

class PreparedSearch {
 public:
  static constexpr uint64_t kTotalBudget = 0x14000000;  // 320 MiB over all shards

  // min(online processors, 4) shards; 1 when the count cannot be read.
  PreparedSearch();
  explicit PreparedSearch(size_t shard_count);

  // Drops the id's prepared text, if any, and its bytes from the shard's count.
  void invalidate(std::string_view id);
  // Empties every shard; budgets stay.
  void clear();

  std::vector<Shard>& shards() { return shards_; }
  const std::vector<Shard>& shards() const { return shards_; }
  Shard& shard_of(std::string_view id) { return shards_[partition(id, shards_.size())]; }

 private:
  std::vector<Shard> shards_;
};

}  // namespace quillet::search::prepared
