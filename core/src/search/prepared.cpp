/*
 * Hashes note ids with SipHash-1-3 to pick both a shard and a slot in that shard's TextTable,
 * splits a fixed byte budget across the shards, and ranks notes by the field in which the query's
 * terms first occur. Shard::field is the one path that fills a shard, and invalidate empties it.
 * Both measure a kept text as id length plus text length, so `used` stays in step with what the
 * table holds.
 */
#include "search/prepared.h"

#include "api/models/note.h"
#include "search/text.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quillet::search::prepared {

namespace {

// Valid only for counts 1 to 63; a count of 0 would shift right by 64 bits.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// sysconf gives -1 when the count is unknown, which falls back to one shard; larger counts are
// capped at four.
size_t online_processors() {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) return 1;
  return std::min<size_t>(static_cast<size_t>(count), 4);
}

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = load_le64(data + i);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last block holds the length modulo 256 in its top byte, above the 0 to 7 leftover bytes;
  // e.g. 11 bytes give one full block, then 11 << 56 combined with bytes 8..10.
  uint64_t last = static_cast<uint64_t>(size & 0xff) << 56;
  for (size_t i = 0; i < size % 8; ++i) last |= static_cast<uint64_t>(data[whole + i]) << (8 * i);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t id_hash(std::string_view id) {
  // Ids are short: hash them from the stack, without an allocation per note.
  std::array<char, 64> buffer;
  std::string long_id;
  std::string_view bytes;
  // Ids under 64 bytes fit on the stack together with their 0xff marker; a 63-byte id fills all 64
  // bytes.
  if (id.size() < buffer.size()) {
    std::memcpy(buffer.data(), id.data(), id.size());
    buffer[id.size()] = '\xff';
    bytes = std::string_view(buffer.data(), id.size() + 1);
  } else {
    long_id.assign(id).push_back('\xff');
    bytes = long_id;
  }
  return siphash13(0, 0, bytes);
}

size_t partition(std::string_view id, size_t shard_count) {
  if (shard_count <= 1) return 0;
  return static_cast<size_t>(id_hash(id) % shard_count);
}

PreparedSearch::PreparedSearch() : PreparedSearch(online_processors()) {}

PreparedSearch::PreparedSearch(size_t shard_count) {
  shard_count = std::max<size_t>(shard_count, 1);
  shards_.resize(shard_count);
  for (size_t i = 0; i < shard_count; ++i) {
    // Remainder bytes go one each to the first shards; e.g. three shards get 111848107, 111848107
    // and 111848106 bytes, which sum to kTotalBudget.
    shards_[i].budget = kTotalBudget / shard_count + (i < kTotalBudget % shard_count ? 1 : 0);
  }
}

void PreparedSearch::invalidate(std::string_view id) {
  Shard& shard = shard_of(id);
  if (auto removed = shard.texts.erase(id, id_hash(id))) shard.used -= id.size() + *removed;
}

void PreparedSearch::clear() {
  for (Shard& shard : shards_) {
    shard.texts = {};
    shard.used = 0;
  }
}

Terms::Terms(std::vector<std::string> terms) {
  finders_.reserve(terms.size());
  for (std::string& term : terms) {
    has_separator_ = has_separator_ || term.find('\x01') != std::string::npos;
    finders_.emplace_back(std::move(term));
  }
}

uint8_t Terms::match(std::string_view text) const {
  uint8_t best = kNoMatch;
  for (const Finder& finder : finders_) {
    const size_t at = finder.find(text);
    if (at == std::string_view::npos) return kNoMatch;
    uint8_t field = 0;
    // The field is the number of 0x01 separators before the match, capped at 3; e.g. a match in
    // the third part of "t\x01a\x01body" passes two separators and gives 2.
    for (const char* p = text.data(); field < 3;) {
      p = static_cast<const char*>(std::memchr(p, '\x01', static_cast<size_t>(text.data() + at - p)));
      if (p == nullptr) break;
      ++field;
      ++p;
    }
    best = std::min(best, field);
  }
  return best;
}

uint8_t Shard::field(const api::models::Note& note, const Terms& terms) { return field(note, id_hash(note.id), terms); }

uint8_t Shard::field(const api::models::Note& note, uint64_t hash, const Terms& terms) {
  if (terms.empty()) return 0;
  if (auto found = texts.find(note.id, hash)) return terms.match(*found);
  std::string_view title = note.title ? std::string_view(*note.title) : std::string_view();
  // This builds title, 0x01, tags, 0x01, 0x01. When every term occurs here, each first occurrence
  // lies where the full text would have it, so the rank is final and nothing is kept.
  std::string prepared = text::haystack(title, note.tags, {}, {});
  if (!terms.has_separator()) {
    if (uint8_t quick = terms.match(prepared); quick != kNoMatch) return quick;
  }
  prepared.pop_back();
  text::fold_into(note.text, prepared);
  prepared.push_back('\x01');
  if (note.data) text::fold_into(text::data_text(*note.data), prepared);
  uint8_t rank = terms.match(prepared);
  // Clamped so that a used count beyond the budget gives no room instead of wrapping around.
  uint64_t room = used < budget ? budget - used : 0;
  if (room >= prepared.size() + note.id.size() && texts.insert(note.id, hash, prepared)) {
    used += prepared.size() + note.id.size();
  }
  return rank;
}

}  // namespace quillet::search::prepared
