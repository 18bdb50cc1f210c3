#pragma once
// The in-memory prepared search texts of a library's notes, split into shards
// by note id so that a search can fan out with one thread per shard. The store
// owns one and keeps it in step with its note cache.
#include "search/finder.h"
#include "search/text_table.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::api::models {
struct Note;
}

namespace quillet::search::prepared {

// A note's rank for a query: the smallest field (0 title, 1 tags, 2 text,
// 3 data) in which a term was found, or kNoMatch.
inline constexpr uint8_t kNoMatch = 255;

// The terms of one query, every one of them required.
class Terms {
 public:
  explicit Terms(std::vector<std::string> terms);
  bool empty() const { return finders_.empty(); }
  // True when some term holds the field separator 0x01.
  bool has_separator() const { return has_separator_; }
  // The best field any term reached in `text`, or kNoMatch when a term is missing.
  uint8_t match(std::string_view text) const;

 private:
  std::vector<Finder> finders_;  // one per term, in order
  bool has_separator_ = false;
};

// SipHash-1-3 (zero key) of the id's bytes and a 0xff byte: it picks the
// shard and places the id in the shard's table.
uint64_t id_hash(std::string_view id);

// Which of `shard_count` shards holds the id: 0 for one shard, otherwise
// id_hash modulo the count.
size_t partition(std::string_view id, size_t shard_count);

struct Shard {
  TextTable texts;      // note id -> prepared text, keyed by id_hash
  uint64_t used = 0;    // sum of (id length + text length) over `texts`
  uint64_t budget = 0;  // fixed at creation

  // The note's rank for `terms`. Builds (and keeps, while the budget allows)
  // the note's prepared text unless its title and tags already hold every term.
  uint8_t field(const api::models::Note& note, const Terms& terms);
  // The same with the id's hash already at hand (`hash` is id_hash(note.id)).
  uint8_t field(const api::models::Note& note, uint64_t hash, const Terms& terms);
  // The prepared text kept for the id, if any.
  std::optional<std::string_view> kept(std::string_view id) const { return texts.find(id, id_hash(id)); }
};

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
