#include "search/store.h"

#include "api/body_text.h"
#include "search/text.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <latch>
#include <limits>
#include <thread>

namespace quillet::search::store {

namespace {

// How far ahead of the note at hand its successors' memory is prefetched:
// first the note and its table slot, then its id and the start of its text.
constexpr size_t kFar = 16;
constexpr size_t kNear = 8;

// A candidate and its id's hash, worked out once for both the shard and the
// shard's table.
struct Hashed {
  const Note* note;
  uint64_t hash;
};

size_t shard_index(uint64_t hash, size_t shard_count) { return shard_count <= 1 ? 0 : hash % shard_count; }

// The hits of `notes` on `shard`, in their order; notes without a match are dropped.
void rank_into(prepared::Shard& shard, const std::vector<Hashed>& notes, const prepared::Terms& terms,
               std::vector<Hit>& hits) {
  // Prefetching overlaps the cache misses of the notes ahead with the scan of
  // the current text.
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i + kFar < notes.size()) {
      shard.texts.prefetch_slot(notes[i + kFar].hash);
      __builtin_prefetch(&notes[i + kFar].note->id);
    }
    if (i + kNear < notes.size()) {
      shard.texts.prefetch_text(notes[i + kNear].hash);
      __builtin_prefetch(notes[i + kNear].note->id.data());
    }
    uint8_t rank = shard.field(*notes[i].note, notes[i].hash, terms);
    if (rank != prepared::kNoMatch) hits.push_back(Hit{notes[i].note, rank});
  }
}

// One thread per shard. Each first hashes one slice of the candidates into
// per-shard lists; once every slice is split, thread i ranks the notes of
// shard i from every slice, slice by slice, so that its notes keep the
// candidates' order.
tl::expected<std::vector<Hit>, SearchFailure> fan_out(const std::vector<const Note*>& candidates,
                                                      prepared::PreparedSearch& search,
                                                      const prepared::Terms& terms) {
  auto& shards = search.shards();
  const size_t count = shards.size();
  const size_t total_notes = candidates.size();
  // split[slice][shard]
  std::vector<std::vector<std::vector<Hashed>>> split(count, std::vector<std::vector<Hashed>>(count));
  std::vector<std::vector<Hit>> found(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<bool> split_failed = false;
  std::latch all_split(static_cast<std::ptrdiff_t>(count));
  auto work = [&](size_t i) {
    try {
      const size_t begin = total_notes * i / count, end = total_notes * (i + 1) / count;
      for (auto& part : split[i]) part.reserve((end - begin) / count + (end - begin) / 8 + 1);
      for (size_t n = begin; n < end; ++n) {
        if (n + kFar < end) __builtin_prefetch(&candidates[n + kFar]->id);
        if (n + kNear < end) __builtin_prefetch(candidates[n + kNear]->id.data());
        const uint64_t hash = prepared::id_hash(candidates[n]->id);
        split[i][shard_index(hash, count)].push_back(Hashed{candidates[n], hash});
      }
    } catch (...) {
      failures[i] = std::current_exception();
      split_failed = true;
    }
    all_split.arrive_and_wait();
    if (split_failed) return;
    try {
      found[i].reserve(total_notes / count + total_notes / 8);
      for (size_t slice = 0; slice < count; ++slice) rank_into(shards[i], split[slice][i], terms, found[i]);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    try {
      threads.reserve(count);
      for (size_t i = 0; i < count; ++i) threads.emplace_back(work, i);
    } catch (const std::exception& e) {
      // Let the started threads pass the split and stop.
      split_failed = true;
      all_split.count_down(static_cast<std::ptrdiff_t>(count - threads.size()));
      return tl::unexpected(SearchFailure{std::string("cannot start a search thread: ") + e.what()});
    }
  }  // every thread joins here, in shard order
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (failures[i]) return tl::unexpected(SearchFailure{"a search thread failed"});
    total += found[i].size();
  }
  std::vector<Hit> hits;
  hits.reserve(total);
  for (const auto& part : found) hits.insert(hits.end(), part.begin(), part.end());
  return hits;
}

}  // namespace

tl::expected<Page, SearchFailure> search_page_prepared(const std::vector<const Note*>& candidates,
                                                       prepared::PreparedSearch& search, std::string_view q,
                                                       uint64_t offset, uint64_t limit) {
  prepared::Terms terms(text::query_terms(q));
  std::vector<Hit> hits;
  if (candidates.size() >= kFanOutThreshold && !terms.empty() && search.shards().size() > 1) {
    auto fanned = fan_out(candidates, search, terms);
    if (!fanned) return tl::unexpected(std::move(fanned.error()));
    hits = std::move(*fanned);
  } else if (terms.empty()) {
    hits.reserve(candidates.size());
    for (const Note* note : candidates) hits.push_back(Hit{note, 0});
  } else {
    for (const Note* note : candidates) {
      const uint64_t hash = prepared::id_hash(note->id);
      uint8_t rank = search.shards()[shard_index(hash, search.shards().size())].field(*note, hash, terms);
      if (rank != prepared::kNoMatch) hits.push_back(Hit{note, rank});
    }
  }
  return page_hits(std::move(hits), offset, limit);
}

namespace {

// A hit with its order's keys copied beside it, so that selecting and sorting
// compare neighbouring memory instead of going back to every note.
struct Keyed {
  const Note* note;
  base::DateTime at;
  uint8_t rank;
};

Keyed keyed(const Hit& hit) { return Keyed{hit.note, hit.note->activity_at, hit.rank}; }

bool before(const Keyed& a, const Keyed& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.at != b.at) return a.at > b.at;
  return a.note->id < b.note->id;
}

}  // namespace

bool rank_hits(const Hit& a, const Hit& b) { return before(keyed(a), keyed(b)); }

Page page_hits(std::vector<Hit> hits, uint64_t offset, uint64_t limit) {
  Page page;
  page.total = hits.size();
  uint64_t end = offset > std::numeric_limits<uint64_t>::max() - limit ? std::numeric_limits<uint64_t>::max()
                                                                        : offset + limit;
  end = std::min<uint64_t>(end, page.total);
  if (end == 0 || offset >= end) return page;
  std::vector<Keyed> keys;
  keys.reserve(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i + kFar < hits.size()) __builtin_prefetch(&hits[i + kFar].note->activity_at);
    keys.push_back(keyed(hits[i]));
  }
  hits = {};
  auto last = keys.begin() + static_cast<std::ptrdiff_t>(end);
  if (end < page.total) {
    std::nth_element(keys.begin(), last - 1, keys.end(), before);
    keys.erase(last, keys.end());
  }
  std::sort(keys.begin(), keys.end(), before);
  page.hits.reserve(end - offset);
  for (size_t i = offset; i < end; ++i) page.hits.push_back(Hit{keys[i].note, keys[i].rank});
  return page;
}

void count_into(CountMap& map, std::string_view name, const base::DateTime& at) {
  auto [entry, added] = map.try_emplace(name, 1, at);
  if (added) return;
  entry->second.first += 1;
  if (at > entry->second.second) entry->second.second = at;
}

std::vector<api::models::CountedItem> counted_items(const CountMap& map) {
  std::vector<api::models::CountedItem> items;
  items.reserve(map.size());
  for (const auto& [name, entry] : map) {
    items.push_back(api::models::CountedItem{std::string(name), static_cast<int64_t>(entry.first), entry.second});
  }
  return items;
}

void sort_counted(std::vector<api::models::CountedItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.name < b.name;
  });
}

std::vector<api::models::CountedItem> tag_counts(const quillet::store::NoteMap& notes) {
  CountMap map;
  for (const auto& [id, note] : notes) {
    if (note->deleted_at) continue;
    for (const std::string& tag : note->tags) count_into(map, tag, note->activity_at);
  }
  auto items = counted_items(map);
  sort_counted(items);
  return items;
}

std::vector<api::models::CountedItem> title_counts(const quillet::store::NoteMap& notes) {
  CountMap map;
  for (const auto& [id, note] : notes) {
    if (note->deleted_at || !note->title) continue;
    std::string_view title = api::trim_white(*note->title);
    if (!title.empty()) count_into(map, title, note->activity_at);
  }
  auto items = counted_items(map);
  sort_counted(items);
  return items;
}

}  // namespace quillet::search::store
