/*
 * Fetches a library's media into the cache before any page asks for it, one batch per call.
 * prefetch checks the signed-in owner and the cache's size, asks prefetch_batch for keys, then
 * downloads up to kPrefetchPerCycle of them through cache_remote, stopping if the owner changes
 * meanwhile. prefetch_batch orders the cache's live notes by activity and reads each note's keys
 * from one process-wide NoteKeys. NoteKeys reuses a note's keys while the cache holds the same
 * note object, and drops entries once no holder keeps that object alive.
 */
#include "media/prefetch.h"

#include "app/state.h"
#include "media/download.h"
#include "media/keys.h"

#include <algorithm>

namespace quillet::media {
namespace {

// A batch may run past this, since all of a note's new keys are added before the size is checked.
constexpr std::size_t kBatchTarget = kPrefetchPerCycle + 1;  // the seventh key tells more work remains

}  // namespace

void keys_of(const json::Value& note, std::set<std::string>& keys) {
  std::set<std::string> found;
  collect_keys(note, found);
  auto images = note.is_object() ? note.find("images") : note.end();
  if (note.is_object() && images != note.end() && images->is_array()) {
    for (const auto& image : *images) {
      if (!image.is_object()) continue;
      auto original = image.find("originalKey");
      if (original == image.end() || !original->is_string()) continue;
      auto shown = image.find("key");
      // An original equal to the shown key is kept, because that file is what the picture shows;
      // only a differing original is left out.
      if (shown != image.end() && shown->is_string() && *shown == *original) continue;
      // found is a set, so this also drops the key when the note names the same string somewhere
      // else.
      found.erase(original->get<std::string>());
    }
  }
  // Insert rather than assign, so keys already in the caller's set stay.
  keys.insert(found.begin(), found.end());
}

std::vector<store::SharedNote> prefetch_candidates(const store::NoteMap& cache) {
  std::vector<store::SharedNote> notes;
  for (const auto& [id, note] : cache) {
    if (!note->deleted_at) notes.push_back(note);
  }
  return notes;
}

std::set<std::string> NoteKeys::of(const store::SharedNote& note) {
  std::lock_guard guard(lock_);
  // operator[] makes an empty entry for a new id; its empty weak_ptr never owns the same object as
  // a live note, so the keys are worked out.
  Known& known = by_id_[note->id];
  // The same object (not merely one at the same address) as last time.
  const bool same = !known.note.owner_before(note) && !note.owner_before(known.note);
  if (!same) {
    auto value = note->to_value();
    known.keys.clear();
    // A note with no JSON form is read as a default Value instead.
    keys_of(value ? *value : json::Value(), known.keys);
    known.note = note;
  }
  // Returns a copy, so the caller can use it after the lock is released.
  return known.keys;
}

void NoteKeys::forget_gone() {
  std::lock_guard guard(lock_);
  // An entry expires once every holder has freed its note object; if the id is seen again, it gets
  // a fresh entry.
  std::erase_if(by_id_, [](const auto& entry) { return entry.second.note.expired(); });
}

std::vector<std::string> prefetch_batch(store::Store& store, const Media& media, const std::string& owner) {
  // Static so the remembered keys last across cycles; NoteKeys takes its own lock, so concurrent
  // calls can share it.
  static NoteKeys note_keys;
  auto cache = store.cache().read();
  if (!cache) return {};  // a library left broken fetches nothing until it is opened afresh
  std::vector<store::SharedNote> notes = prefetch_candidates(**cache);
  // Newest activity first; stable_sort keeps the cache's order among notes with equal activity_at.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const auto& a, const auto& b) { return a->activity_at > b->activity_at; });

  std::vector<std::string> batch;
  std::set<std::string> seen;
  for (const auto& note : notes) {
    const std::set<std::string> keys = note_keys.of(note);
    for (const auto& key : keys) {
      // A key named by several notes is checked once, under the newest of them.
      if (!seen.insert(key).second) continue;
      if (media.refused(owner, key)) continue;
      std::error_code ec;
      // If exists reports an error, it returns false, so the key is still queued.
      if (std::filesystem::exists(media.cache_path(owner, key), ec)) continue;
      batch.push_back(key);
    }
    if (batch.size() >= kBatchTarget) break;
  }
  // Pruning after the pass drops notes that have left the cache since the last cycle.
  note_keys.forget_gone();
  return batch;
}

api::Task<api::ApiResult<bool>> prefetch(Media& media, const state::AppState& state, store::Store& store,
                                         api::ApiClient client) {
  auto owner = state.owner();
  if (!owner) co_return false;
  media.measure_once();
  if (media.cached_bytes() >= kPrefetchCacheCap) co_return false;

  const std::vector<std::string> batch = prefetch_batch(store, media, *owner);
  const std::size_t count = std::min(batch.size(), kPrefetchPerCycle);
  for (std::size_t i = 0; i < count; ++i) {
    if (state.owner() != owner) co_return false;  // signed out or another user meanwhile
    auto fetched = co_await cache_remote(media, *owner, client, batch[i]);
    // A file that could not be kept is tried again by a later cycle.
    if (!fetched && !is_local_file_error(fetched.error())) co_return tl::unexpected(fetched.error());
  }
  // True when the batch held more than one cycle's worth: with 7 keys gathered and 6 fetched, the
  // caller comes back at once.
  co_return batch.size() > kPrefetchPerCycle;
}

}  // namespace quillet::media
