// GET /api/notes and GET /api/notes/count from the note cache.
#include "api/body_text.h"
#include "local_api/routes.h"
#include "search/store.h"

#include <array>

namespace quillet::local_api {

namespace {

// A missing or unusable limit gives 30 rows; 100 is the largest page served.
constexpr uint64_t kDefaultLimit = 30;
constexpr uint64_t kMaxLimit = 100;

// The only keys list_notes reads. Online, any other key declines the request, and offline it is
// dropped.
constexpr std::array<std::string_view, 14> kListKeys = {"q",      "ids",   "type",   "tags",    "sort",
                                                        "title",  "fuzzy", "limit",  "cursor",  "trashed",
                                                        "preview", "semantic", "untitled", "today"};

bool is_list_key(std::string_view key) {
  return std::find(kListKeys.begin(), kListKeys.end(), key) != kListKeys.end();
}

// Anything outside 1..100 falls back to the default rather than being clamped, so "500" gives 30,
// not 100.
uint64_t page_limit(const std::string* value) {
  if (!value) return kDefaultLimit;
  auto n = plain_number(trimmed(*value));
  return n && *n >= 1 && *n <= kMaxLimit ? *n : kDefaultLimit;
}

std::optional<std::string> non_empty(const std::string* value) {
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

// Only the exact text "true" counts; "True", "1" and " true" are false.
bool flag(const std::string* value) { return value && *value == "true"; }

// The ids form: one row per piece that names a live note, in the pieces' order.
json::Value notes_by_ids(store::Store& store, std::string_view ids, bool preview) {
  json::Value rows = json::Value::array();
  while (true) {
    size_t comma = ids.find(',');
    std::string id = trimmed(ids.substr(0, comma));
    if (!id.empty()) {
      if (auto note = store.get(id); note && !note->deleted_at) rows.push_back(note_preview(*note, preview));
    }
    if (comma == std::string_view::npos) break;
    ids.remove_prefix(comma + 1);
  }
  return rows;
}

void order_plain_list(NoteList& notes, bool trashed, const std::optional<std::string>& sort) {
  // trashed overrides any sort. An unknown or absent sort falls through to newest_first.
  if (trashed) return order_trashed(notes);
  if (sort == "createdAt") return order_created(notes);
  if (sort == "-createdAt") return order_created_newest(notes);
  if (sort == "topicOrder") return order_topic(notes);
  newest_first(notes);
}

}  // namespace

// The trash state must match filter.trashed exactly. Folded notes are hidden only outside the
// trash. Every requested tag must be present. Title is compared exactly after trimming whitespace.
// A missing or empty type counts as "note".
bool list_filter(const ListFilter& filter, const Note& note) {
  const bool in_trash = note.deleted_at.has_value();
  if (filter.trashed != in_trash) return false;
  if (!filter.trashed && note.is_folded()) return false;
  for (const std::string& tag : filter.tags) {
    if (std::find(note.tags.begin(), note.tags.end(), tag) == note.tags.end()) return false;
  }
  std::string_view title = api::trim_white(title_of(note));
  if (filter.title && title != *filter.title) return false;
  if (filter.untitled && !title.empty()) return false;
  if (filter.type) {
    std::string_view type = note.type && !note.type->empty() ? std::string_view(*note.type) : "note";
    if (type != *filter.type) return false;
  }
  return true;
}

bool matching_notes(const ListFilter& filter, const Note& note) {
  // Candidates must also be live and unfolded, so a filter with trashed set matches nothing.
  // Online, a search of the trash is declined earlier in list_notes; offline, it returns an empty
  // page.
  return list_filter(filter, note) && !note.deleted_at && !note.is_folded();
}

Outcome list_notes(store::Store& store, const QueryPairs& pairs, bool offline) {
  QueryPairs known;
  // Online, one unknown key sends the whole request to the server. Offline, unknown keys are
  // ignored.
  for (const auto& pair : pairs) {
    if (is_list_key(pair.first)) known.push_back(pair);
    else if (!offline) return Handled{};
  }
  auto value = [&](std::string_view key) { return last_value(known, key); };
  const std::optional<std::string> q = non_empty(value("q"));
  const bool trashed = flag(value("trashed"));
  const bool preview = flag(value("preview"));
  const std::optional<std::string> sort = non_empty(value("sort"));
  // Online, semantic search, a search of the trash and the upcoming/typeOrder sorts go to the
  // server. Offline they are served locally: semantic is ignored and those sorts fall to newest
  // first.
  if (!offline) {
    if (flag(value("semantic")) || (q && trashed) || sort == "upcoming" || sort == "typeOrder") return Handled{};
  }
  const std::string* cursor_value = value("cursor");
  // No cursor means offset 0. A cursor that local_cursor cannot read declines the request even
  // offline.
  std::optional<uint64_t> offset = cursor_value ? local_cursor(*cursor_value) : std::optional<uint64_t>(0);
  if (!offset) return Handled{};
  const uint64_t limit = page_limit(value("limit"));
  ListFilter filter;
  filter.trashed = trashed;
  if (const std::string* tags = value("tags")) filter.tags = comma_list(*tags);
  filter.title = non_empty(value("title"));
  filter.type = non_empty(value("type"));
  filter.untitled = flag(value("untitled"));

  // The ids form skips filters, sort and paging, though the cursor was already checked above.
  if (auto ids = non_empty(value("ids"))) {
    return Handled{Answer{ok(json::Value{{"notes", notes_by_ids(store, *ids, preview)}}), LocalEffect::none()}};
  }

  json::Value rows;
  uint64_t total = 0;
  {
    // The cache read lock is taken before the search lock, and both are released at the end of
    // this block, before the page is built. Either lock failing returns its error.
    auto cache = store.cache().read();
    if (!cache) return tl::unexpected(cache.error());
    auto search = store.search().lock();
    if (!search) return tl::unexpected(search.error());
    if (!q) {
      // Without q, total counts every filtered note before the page is cut at offset and limit.
      NoteList notes = filtered_notes(**cache, filter);
      order_plain_list(notes, trashed, sort);
      total = notes.size();
      rows = page_rows(notes, *offset, limit, preview);
    } else {
      NoteList candidates;
      // With q, candidates follow the cache's iteration order; the search page decides the ranking
      // and applies offset and limit.
      for (const auto& [id, note] : **cache) {
        if (matching_notes(filter, *note)) candidates.push_back(note.get());
      }
      auto page = search::store::search_page_prepared(candidates, **search, *q, *offset, limit);
      if (!page) return Handled{};  // a failed search leaves the request to the server
      total = page->total;
      rows = json::Value::array();
      for (const auto& hit : page->hits) rows.push_back(note_preview(*hit.note, preview));
    }
  }
  // Online, a fuzzy search whose first page is empty is passed to the server. Later pages and
  // offline searches return the empty page.
  if (!offline && q && rows.empty() && *offset == 0 && flag(value("fuzzy"))) return Handled{};
  return Handled{Answer{ok(notes_page(std::move(rows), *offset, limit, total)), LocalEffect::none()}};
}

// Reads the pairs directly, skipping empty values, so "tags=" is ignored rather than declined. A
// later duplicate overwrites an earlier one. trashed is true only for "true". Since only
// list_filter applies, folded notes count in the trash but not outside it.
Outcome count_notes(store::Store& store, const QueryPairs& pairs, bool offline) {
  ListFilter filter;
  for (const auto& [key, raw] : pairs) {
    std::string value = trimmed(raw);
    if (value.empty()) continue;
    if (key == "tags") filter.tags = comma_list(value);
    else if (key == "type") filter.type = value;
    else if (key == "title") filter.title = value;
    else if (key == "trashed") filter.trashed = value == "true";
    else if (!offline) return Handled{};
  }
  auto cache = store.cache().read();
  if (!cache) return tl::unexpected(cache.error());
  uint64_t count = 0;
  for (const auto& [id, note] : **cache) {
    if (list_filter(filter, *note)) ++count;
  }
  return Handled{Answer{ok(json::Value{{"count", count}}), LocalEffect::none()}};
}

}  // namespace quillet::local_api
