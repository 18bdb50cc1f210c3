#pragma once
// Media prefetch, one step of every sync cycle of a library: the media of the
// most recently active notes are fetched into the cache ahead of time, a few
// a cycle, until the cache holds 2 GiB.
#include "media/cache.h"
#include "store/store.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quillet::state {
class AppState;
}

namespace quillet::media {

inline constexpr std::size_t kPrefetchPerCycle = 6;
inline constexpr std::uint64_t kPrefetchCacheCap = std::uint64_t{1} << 31;

// Adds the keys of a note worth fetching: every key it names, except the
// original of a picture whose shown key differs from it.
void keys_of(const json::Value& note, std::set<std::string>& keys);

// The notes whose media may be fetched: the live ones (not in the trash), in
// the cache's order. They refer into the cache; hold its lock while using them.
std::vector<const api::models::Note*> prefetch_candidates(const store::NoteMap& cache);

// The keys to fetch, newest notes first: keys not refused and not cached, the
// first note naming a key taking it, stopping after the note that brings the
// list to 7 or more.
std::vector<std::string> prefetch_batch(store::Store& store, const Media& media, const std::string& owner);

// One step for one library with the cycle's client: true when more keys wait
// (the cycle should come back at once). Signed out, or past the cache's cap,
// it does nothing. Download errors end the step with that error; a file that
// cannot be kept is fetched again next time.
api::Task<api::ApiResult<bool>> prefetch(Media& media, const state::AppState& state, store::Store& store,
                                         api::ApiClient client);

}  // namespace quillet::media
