#pragma once
// The local API's route handlers, list orders and collectors, shared by its
// source files. Lists of notes hold pointers into the store's note cache and
// are valid only while the caller holds the cache lock.
#include "api/models/counted_item.h"
#include "local_api/local_api.h"
#include "store/store.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::local_api {

// The log target of the local API's lines.
constexpr const char* kTarget = "quillet_companion_lib::local_api";
// Versions above this are the library's own counting of local edits, not the server's.
constexpr int64_t kLocalVersionBase = 1'000'000'000;

using NoteList = std::vector<const Note*>;

// ---- note list and count ----
struct ListFilter {
  bool trashed = false;
  std::vector<std::string> tags;
  std::optional<std::string> title;
  bool untitled = false;
  std::optional<std::string> type;
};
bool list_filter(const ListFilter& filter, const Note& note);
// The text search's candidates: list_filter, and live and not folded.
bool matching_notes(const ListFilter& filter, const Note& note);
Outcome list_notes(store::Store& store, const QueryPairs& pairs, bool offline);
Outcome count_notes(store::Store& store, const QueryPairs& pairs, bool offline);

// ---- local writes ----
Outcome create_note(store::Store& store, const json::Value& body);
Outcome update_note(store::Store& store, std::string_view id, const json::Value& body, bool offline);
Outcome patch_data(store::Store& store, std::string_view id, const json::Value& body, bool offline);
Outcome put_reminders(store::Store& store, std::string_view id, const json::Value& body, bool offline);
Outcome delete_note(store::Store& store, std::string_view id, bool purge_requested);
Outcome restore_note(store::Store& store, std::string_view id);

// ---- topics, tags, backlinks ----
Outcome tag_list(store::Store& store);
tl::expected<std::vector<json::Value>, base::LockError> topic_rows(store::Store& store);
Outcome topic_list(store::Store& store);
Outcome topic_index(store::Store& store, const QueryPairs& pairs);
Outcome lookup_topics(store::Store& store, const json::Value& body);
Outcome note_backlinks(store::Store& store, std::string_view id, const QueryPairs& pairs);
Outcome topic_backlinks(store::Store& store, std::string_view name, const QueryPairs& pairs);

// ---- list orders ----
void order_trashed(NoteList& notes);
void order_created(NoteList& notes);         // oldest first, then id ascending
void order_created_newest(NoteList& notes);  // newest first, then id descending
void order_topic(NoteList& notes);           // topic key ascending, then id ascending
void newest_first(NoteList& notes);          // activityAt newest first, then id descending
double topic_key(const Note& note);
// Equal to the query, then starting with it, then the rest; stable.
void order_topic_match(std::vector<json::Value>& rows, std::string_view query);
// "lastAt" newest first (missing last), then "name" ascending (missing first).
void order_topic_recent(std::vector<json::Value>& rows);

// ---- rows and collectors ----
using Catalog = std::map<std::string, json::Value, std::less<>>;
using BacklinkCounts = std::map<std::string, uint64_t, std::less<>>;
json::Value topic_row(const api::models::CountedItem& item, const BacklinkCounts& backlinks, const Catalog& catalog,
                      const store::NoteMap& cache);
bool note_in_topic(const store::NoteMap& cache, std::string_view id, std::string_view name);
bool kept_array_contains(const Note& note, std::string_view key, std::string_view value);
NoteList backlink_notes(const store::NoteMap& cache, std::string_view id);
NoteList topic_backlink_notes(const store::NoteMap& cache, std::string_view name);
bool name_matches(const json::Value& item, std::string_view query);
void topics_named(std::vector<json::Value>& items, const std::vector<std::string>& names);
std::vector<std::string> lookup_names(const json::Value& names);
std::vector<std::string> comma_list(std::string_view value);
std::vector<std::string> path_segments(std::string_view trimmed_path);
json::Value page_rows(const NoteList& notes, uint64_t offset, uint64_t limit, bool preview);
NoteList filtered_notes(const store::NoteMap& cache, const ListFilter& filter);

// ---- small parsers ----
// A local cursor: empty gives 0; "l:", an optional "+" and decimal digits; else none (a server cursor).
std::optional<uint64_t> local_cursor(std::string_view value);
// An optional "+" and decimal digits fitting 64 bits, else none.
std::optional<uint64_t> plain_number(std::string_view value);
// The value of the first or the last pair with that key.
const std::string* first_value(const QueryPairs& pairs, std::string_view key);
const std::string* last_value(const QueryPairs& pairs, std::string_view key);
// offset + limit, saturating.
uint64_t saturating_end(uint64_t offset, uint64_t limit);
// {"notes": rows} with "nextCursor" when a further page exists.
json::Value notes_page(json::Value rows, uint64_t offset, uint64_t limit, uint64_t total);
std::string trimmed(std::string_view text);
// Full Unicode lower-casing (root locale).
std::string lower_text(std::string_view text);
std::string_view title_of(const Note& note);

}  // namespace quillet::local_api
