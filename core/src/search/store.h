#pragma once
// Running a text query over a list of cached notes with the prepared search,
// one thread per shard for large lists, and cutting one ordered page out of
// the hits; and counting names (tags, topic titles) over the cached notes.
#include "api/models/counted_item.h"
#include "api/models/note.h"
#include "base/date_time.h"
#include "search/prepared.h"
#include "store/note_map.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::search::store {

using api::models::Note;

// A search hit: a cached note (valid while the cache lock is held) and its rank 0..3.
struct Hit {
  const Note* note = nullptr;
  uint8_t rank = 0;
};

struct Page {
  std::vector<Hit> hits;  // the page, in page order
  uint64_t total = 0;     // every hit before paging
};

struct SearchFailure {
  std::string message;
};

// Fans out over the shards at this many candidates and more.
inline constexpr size_t kFanOutThreshold = 4096;

// Ranks the candidates for `q` and returns the page [offset, offset + limit).
// The caller holds the cache lock (read) and the search lock for the call.
tl::expected<Page, SearchFailure> search_page_prepared(const std::vector<const Note*>& candidates,
                                                       prepared::PreparedSearch& search, std::string_view q,
                                                       uint64_t offset, uint64_t limit);

// Rank ascending, then activityAt newest first, then id ascending.
bool rank_hits(const Hit& a, const Hit& b);

// The page of `hits` in rank order; selects before it sorts.
Page page_hits(std::vector<Hit> hits, uint64_t offset, uint64_t limit);

using CountMap = std::unordered_map<std::string_view, std::pair<uint64_t, base::DateTime>>;

// One more occurrence of `name`, seen at `at`; lastAt keeps the later instant.
void count_into(CountMap& map, std::string_view name, const base::DateTime& at);
// One item per entry, in the map's order (the caller sorts).
std::vector<api::models::CountedItem> counted_items(const CountMap& map);
// Count descending, then name ascending by bytes.
void sort_counted(std::vector<api::models::CountedItem>& items);

// Tags of live notes (a tag twice on a note counts twice), sorted.
std::vector<api::models::CountedItem> tag_counts(const quillet::store::NoteMap& notes);
// Trimmed non-empty titles of live notes, sorted.
std::vector<api::models::CountedItem> title_counts(const quillet::store::NoteMap& notes);

}  // namespace quillet::search::store
