#pragma once
// The prepared texts of one shard, keyed by note id. Each entry keeps the id
// and its text together in one block of exactly their size, and the index is
// a flat open-addressing table of the ids' 64-bit hashes, so that a search
// touches one slot and then the block it is about to scan, and can prefetch
// both for the notes ahead of it. The caller hashes the ids (one hash serves
// both the choice of shard and this index) and passes the same hash for the
// same id every time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quillet::search::prepared {

class TextTable {
 public:
  // The text stored under `id`, valid until the entry is erased or the table
  // changes size (an insert).
  std::optional<std::string_view> find(std::string_view id, uint64_t hash) const;
  // Keeps a copy of `id` and `text`; `id` must not be stored yet. False, and
  // nothing kept, when either is 4 GiB or longer.
  bool insert(std::string_view id, uint64_t hash, std::string_view text);
  // Removes the entry and returns the length of its text, if it was stored.
  std::optional<size_t> erase(std::string_view id, uint64_t hash);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes of the index itself (the blocks are counted by the caller).
  size_t index_bytes() const { return slots_.capacity() * sizeof(Slot); }

  // Hints that `find` with this hash comes soon: loads its slot.
  void prefetch_slot(uint64_t hash) const;
  // Hints that the text with this hash is read soon: loads the start of its
  // block, when its slot (best prefetched before) shows one.
  void prefetch_text(uint64_t hash) const;

 private:
  struct Slot {
    uint64_t hash = 0;
    std::unique_ptr<char[]> block;  // id bytes, then text bytes; empty slot when null
    uint32_t id_size = 0;
    uint32_t text_size = 0;
  };

  size_t home(uint64_t hash) const { return static_cast<size_t>(hash >> shift_); }
  // The slot holding `id`, or the empty slot where the probe ended.
  size_t probe(std::string_view id, uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t size_ = 0;
  int shift_ = 64;  // home slot: the top log2(slots) bits of the hash
};

}  // namespace quillet::search::prepared
