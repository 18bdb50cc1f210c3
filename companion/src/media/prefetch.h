#pragma once
// Media prefetch, one step of every sync cycle of a library: the media of the
// most recently active notes are fetched into the cache ahead of time, a few
// a cycle, until the cache holds 2 GiB.
#include "media/cache.h"
#include "store/store.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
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
// the cache's order.
std::vector<store::SharedNote> prefetch_candidates(const store::NoteMap& cache);

// The keys worth fetching of each cached note (`keys_of` its JSON form),
// worked out once per version of the note: a cached note is never changed in
// place, a change puts a new note object in its slot, so the same object
// names the same keys. Spares every sync cycle writing each of a large
// library's notes out again. Safe from any thread.
class NoteKeys {
 public:
  std::set<std::string> of(const store::SharedNote& note);
  // Forgets the notes that no cache holds any more.
  void forget_gone();

 private:
  struct Known {
    std::weak_ptr<const api::models::Note> note;
    std::set<std::string> keys;
  };
  std::mutex lock_;
  std::unordered_map<std::string, Known> by_id_;
};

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
