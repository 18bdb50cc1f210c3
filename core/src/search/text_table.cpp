/*
 * Implements the shard's text index as a linear-probing table: each slot holds the caller's 64-bit
 * hash and one heap block with the id bytes followed by the text bytes, and a slot's home is the
 * top bits of its hash. Insert grows the table so it stays at most half full. Erase shifts later
 * entries of the run back instead of leaving tombstones. The prefetch calls touch only the home
 * slot and the start of its block.
 */
#include "search/text_table.h"

#include <bit>
#include <cstring>
#include <limits>

namespace quillet::search::prepared {

namespace {

// The first grow makes 16 slots; each later grow doubles the count.
constexpr size_t kFirstSlots = 16;

// The length check runs first, so memcmp never reads past the stored id.
bool holds(const char* block, uint32_t id_size, std::string_view id) {
  return id_size == id.size() && std::memcmp(block, id.data(), id.size()) == 0;
}

}  // namespace

// The loop ends because a free slot always exists: callers reach here only with a non-empty table,
// and that table is at most half full.
size_t TextTable::probe(std::string_view id, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = home(hash);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.block || (slot.hash == hash && holds(slot.block.get(), slot.id_size, id))) return i;
  }
}

std::optional<std::string_view> TextTable::find(std::string_view id, uint64_t hash) const {
  if (size_ == 0) return std::nullopt;
  const Slot& slot = slots_[probe(id, hash)];
  if (!slot.block) return std::nullopt;
  return std::string_view(slot.block.get() + slot.id_size, slot.text_size);
}

bool TextTable::insert(std::string_view id, uint64_t hash, std::string_view text) {
  constexpr size_t kLargest = std::numeric_limits<uint32_t>::max();
  if (id.size() >= kLargest || text.size() >= kLargest) return false;
  // With 8 entries in 16 slots, a 9th gives 18 > 16, so the table grows to 32; the first insert
  // grows 0 slots to 16.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  Slot& slot = slots_[probe(id, hash)];
  slot.block = std::make_unique_for_overwrite<char[]>(id.size() + text.size());
  std::memcpy(slot.block.get(), id.data(), id.size());
  std::memcpy(slot.block.get() + id.size(), text.data(), text.size());
  slot.hash = hash;
  slot.id_size = static_cast<uint32_t>(id.size());
  slot.text_size = static_cast<uint32_t>(text.size());
  ++size_;
  return true;
}

std::optional<size_t> TextTable::erase(std::string_view id, uint64_t hash) {
  if (size_ == 0) return std::nullopt;
  size_t hole = probe(id, hash);
  if (!slots_[hole].block) return std::nullopt;
  const size_t removed = slots_[hole].text_size;
  slots_[hole] = Slot{};
  --size_;
  // Shift later entries of the same probe run back, so that no probe stops
  // early at the hole (linear probing without tombstones).
  const size_t mask = slots_.size() - 1;
  for (size_t next = (hole + 1) & mask; slots_[next].block; next = (next + 1) & mask) {
    // For hole 5 and next 7, an entry with home 5 has from_home 2 ≥ 2 and moves into the hole; one
    // with home 6 has 1 < 2 and stays, or it would sit before its home.
    const size_t from_home = (next - home(slots_[next].hash)) & mask;
    if (from_home >= ((next - hole) & mask)) {
      slots_[hole] = std::move(slots_[next]);
      hole = next;
    }
  }
  return removed;
}

void TextTable::prefetch_slot(uint64_t hash) const {
  // Only the home slot is loaded; a collided entry lies further along the run.
  if (!slots_.empty()) __builtin_prefetch(&slots_[home(hash)]);
}

void TextTable::prefetch_text(uint64_t hash) const {
  if (slots_.empty()) return;
  const Slot& slot = slots_[home(hash)];
  if (slot.block && slot.hash == hash) {
    __builtin_prefetch(slot.block.get());
    __builtin_prefetch(slot.block.get() + 64);
  }
}

void TextTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  const size_t count = old.empty() ? kFirstSlots : old.size() * 2;
  slots_ = std::vector<Slot>(count);
  // With 16 slots, countr_zero is 4 and the shift is 60, so the home is the top 4 bits.
  shift_ = 64 - std::countr_zero(count);
  for (Slot& slot : old) {
    if (!slot.block) continue;
    const size_t mask = count - 1;
    size_t i = home(slot.hash);
    while (slots_[i].block) i = (i + 1) & mask;
    slots_[i] = std::move(slot);
  }
}

}  // namespace quillet::search::prepared
