// Tags, topics (notes grouped by title, with the server's topic catalogue),
// the topic index and lookup, and the backlinks of a note or a topic.
#include "api/body_text.h"
#include "local_api/routes.h"
#include "search/store.h"

namespace quillet::local_api {

namespace {

// Default page size of the topic index and its ceiling. A requested limit outside 1..200 is
// clamped into that range rather than ignored, so "0" gives 1 and "500" gives 200.
constexpr uint64_t kIndexLimit = 100;
constexpr uint64_t kIndexMaxLimit = 200;
constexpr uint64_t kBacklinkLimit = 30;
constexpr uint64_t kBacklinkMaxLimit = 100;

// Every route here only reads, so each reply pairs an ok answer with no local effect.
Outcome reply(json::Value body) { return Handled{Answer{ok(body), LocalEffect::none()}}; }

// A missing or non-array "catalog:topics" resource gives an empty catalog. Entries without a
// string "name" are skipped. Of duplicate names, try_emplace keeps the first.
Catalog read_catalog(store::Store& store) {
  Catalog catalog;
  auto stored = store.resource("catalog:topics");
  if (!stored || !stored->is_array()) return catalog;
  for (json::Value& entry : *stored) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    std::string key = name->get<std::string>();
    catalog.try_emplace(std::move(key), std::move(entry));
  }
  return catalog;
}

// The cut of one backlink list: local cursor, limit and preview flag.
Outcome paged_notes(const NoteList& notes, const QueryPairs& pairs) {
  // Starts at 0 so a request without a cursor gets the first page. A cursor that local_cursor
  // rejects (such as a server cursor) leaves no offset, and an empty Handled with no answer is
  // returned. For example, "l:40" gives offset 40.
  std::optional<uint64_t> offset = 0;
  if (const std::string* cursor = first_value(pairs, "cursor")) offset = local_cursor(*cursor);
  if (!offset) return Handled{};
  uint64_t limit = kBacklinkLimit;
  // A limit of "0" or "101" keeps 30. " 50 " is trimmed and gives 50.
  if (const std::string* value = first_value(pairs, "limit")) {
    auto n = plain_number(trimmed(*value));
    if (n && *n >= 1 && *n <= kBacklinkMaxLimit) limit = *n;
  }
  const std::string* preview = first_value(pairs, "preview");
  // Preview rows are served only when the trimmed value is exactly "true".
  bool with_preview = preview && trimmed(*preview) == "true";
  return reply(notes_page(page_rows(notes, *offset, limit, with_preview), *offset, limit, notes.size()));
}

// A missing or unparsable value gives the fallback. There is no range check here: the caller
// clamps the limit but leaves the offset unbounded.
uint64_t index_number(const std::string* value, uint64_t fallback) {
  if (!value) return fallback;
  auto n = plain_number(trimmed(*value));
  return n ? *n : fallback;
}

}  // namespace

// An untitled note gives an empty view. Otherwise the view points into the note's own string.
std::string_view title_of(const Note& note) { return note.title ? std::string_view(*note.title) : std::string_view(); }

Outcome tag_list(store::Store& store) {
  auto cache = store.cache().read();
  // A failed cache lock is passed on as the route's error. A tag item that cannot be turned into a
  // value becomes a null entry.
  if (!cache) return tl::unexpected(cache.error());
  json::Value items = json::Value::array();
  for (const auto& item : search::store::tag_counts(**cache)) items.push_back(item.to_value().value_or(json::Value()));
  return reply(std::move(items));
}

tl::expected<std::vector<json::Value>, base::LockError> topic_rows(store::Store& store) {
  Catalog catalog = read_catalog(store);  // under the conn lock, released before the cache lock
  auto cache = store.cache().read();
  if (!cache) return tl::unexpected(cache.error());
  // Counts references per trimmed topic name from notes that are not trashed. A note naming its
  // own trimmed title is skipped. For example, a note titled "Rust" with refs [" Rust ", "Go"]
  // adds 1 to "Go" only. Repeated refs within one note each count.
  BacklinkCounts backlinks;
  for (const auto& [id, shared] : **cache) {
    const Note& note = *shared;
    if (note.deleted_at || !note.topic_refs) continue;
    std::string_view own = api::trim_white(title_of(note));
    for (const std::string& ref : *note.topic_refs) {
      std::string_view target = api::trim_white(ref);
      if (target != own) backlinks[std::string(target)] += 1;
    }
  }
  std::vector<json::Value> rows;
  for (const auto& item : search::store::title_counts(**cache)) rows.push_back(topic_row(item, backlinks, catalog, **cache));
  return rows;
}

Outcome topic_list(store::Store& store) {
  auto rows = topic_rows(store);
  if (!rows) return tl::unexpected(rows.error());
  return reply(json::Value(std::move(*rows)));
}

Outcome topic_index(store::Store& store, const QueryPairs& pairs) {
  std::optional<std::string> q;
  if (const std::string* value = first_value(pairs, "q")) {
    std::string lowered = lower_text(trimmed(*value));
    // A query that is empty after trimming counts as no query.
    if (!lowered.empty()) q = std::move(lowered);
  }
  uint64_t limit = std::clamp<uint64_t>(index_number(first_value(pairs, "limit"), kIndexLimit), 1, kIndexMaxLimit);
  uint64_t offset = index_number(first_value(pairs, "offset"), 0);
  auto all = topic_rows(store);
  if (!all) return tl::unexpected(all.error());
  std::vector<json::Value> rows;
  // With a query, only matching rows are kept, in match order, and "sort" is ignored. Without one,
  // rows keep title_counts order unless sort is "recent".
  if (q) {
    for (json::Value& row : *all) {
      if (name_matches(row, *q)) rows.push_back(std::move(row));
    }
    order_topic_match(rows, *q);
  } else {
    rows = std::move(*all);
    const std::string* sort = first_value(pairs, "sort");
    if (sort && trimmed(*sort) == "recent") order_topic_recent(rows);
  }
  const uint64_t total = rows.size();
  // Example: offset 90, limit 20, total 100 serves rows 90..99 and gives no nextOffset. An offset
  // past the total gives an empty page.
  const uint64_t end = std::min(saturating_end(offset, limit), total);
  json::Value page = json::Value::array();
  for (uint64_t i = offset; i < end; ++i) page.push_back(std::move(rows[i]));
  json::Value body{{"topics", std::move(page)}, {"total", total}};
  // When saturating_end is below the total it did not saturate, so offset + limit here is the
  // exact sum.
  if (saturating_end(offset, limit) < total) body["nextOffset"] = offset + limit;
  return reply(std::move(body));
}

Outcome lookup_topics(store::Store& store, const json::Value& body) {
  // A body that is not an object with a "names" array gets an empty Handled with no answer.
  if (!body.is_object()) return Handled{};
  auto names = body.find("names");
  if (names == body.end() || !names->is_array()) return Handled{};
  auto rows = topic_rows(store);
  if (!rows) return tl::unexpected(rows.error());
  topics_named(*rows, lookup_names(*names));
  return reply(json::Value{{"topics", json::Value(std::move(*rows))}});
}

Outcome note_backlinks(store::Store& store, std::string_view id, const QueryPairs& pairs) {
  auto cache = store.cache().read();
  if (!cache) return tl::unexpected(cache.error());
  // The list holds pointers into the cache, so it is ordered and paged while `cache` keeps the
  // read lock.
  NoteList notes = backlink_notes(**cache, id);
  newest_first(notes);
  return paged_notes(notes, pairs);
}

Outcome topic_backlinks(store::Store& store, std::string_view name, const QueryPairs& pairs) {
  auto cache = store.cache().read();
  if (!cache) return tl::unexpected(cache.error());
  NoteList notes = topic_backlink_notes(**cache, name);
  newest_first(notes);
  return paged_notes(notes, pairs);
}

}  // namespace quillet::local_api
