// Topic rows, the notes that link to a note or a topic, and the small list
// builders of the local API.
#include "api/body_text.h"
#include "local_api/routes.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace quillet::local_api {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool live_ref_to(const Note& note, std::string_view name) {
  if (!note.topic_refs) return false;
  return std::any_of(note.topic_refs->begin(), note.topic_refs->end(),
                     [&](const std::string& ref) { return api::trim_white(ref) == name; });
}

}  // namespace

json::Value topic_row(const api::models::CountedItem& item, const BacklinkCounts& backlinks, const Catalog& catalog,
                      const store::NoteMap& cache) {
  json::Value row = item.to_value().value_or(json::Value::object());
  if (auto count = backlinks.find(item.name); count != backlinks.end()) row["backlinkCount"] = count->second;
  auto entry = catalog.find(item.name);
  if (entry == catalog.end() || !entry->second.is_object()) return row;
  const json::Value& e = entry->second;
  if (auto icon = e.find("iconUrl"); icon != e.end() && icon->is_string() && !icon->get_ref<const std::string&>().empty()) {
    row["iconUrl"] = *icon;
  }
  if (auto summary = e.find("summaryNoteId"); summary != e.end() && summary->is_string() &&
                                              note_in_topic(cache, summary->get_ref<const std::string&>(), item.name)) {
    row["summaryNoteId"] = *summary;
    if (auto excerpt = e.find("summaryExcerpt"); excerpt != e.end() && excerpt->is_string()) row["summaryExcerpt"] = *excerpt;
  }
  if (auto pinned = e.find("pinnedNoteIds"); pinned != e.end() && pinned->is_array()) {
    json::Value kept = json::Value::array();
    for (const json::Value& id : *pinned) {
      if (id.is_string() && note_in_topic(cache, id.get_ref<const std::string&>(), item.name)) kept.push_back(id);
    }
    if (!kept.empty()) row["pinnedNoteIds"] = std::move(kept);
  }
  return row;
}

bool note_in_topic(const store::NoteMap& cache, std::string_view id, std::string_view name) {
  auto found = cache.find(std::string(id));
  if (found == cache.end()) return false;
  const Note& note = *found->second;
  return !note.deleted_at && note.title && api::trim_white(*note.title) == name;
}

bool kept_array_contains(const Note& note, std::string_view key, std::string_view value) {
  auto found = note.extra.find(std::string(key));
  if (found == note.extra.end() || !found->second.is_array()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const json::Value& element) {
    return element.is_string() && element.get_ref<const std::string&>() == value;
  });
}

NoteList backlink_notes(const store::NoteMap& cache, std::string_view id) {
  NoteList notes;
  for (const auto& [note_id, shared] : cache) {
    const Note& note = *shared;
    if (note.deleted_at || note.id == id) continue;
    bool by_ref = note.note_refs && std::any_of(note.note_refs->begin(), note.note_refs->end(),
                                                [&](const auto& ref) { return ref.note_id == id; });
    if (by_ref || kept_array_contains(note, "contactRefs", id) || kept_array_contains(note, "dataRefs", id)) {
      notes.push_back(&note);
    }
  }
  return notes;
}

NoteList topic_backlink_notes(const store::NoteMap& cache, std::string_view name) {
  NoteList notes;
  for (const auto& [id, shared] : cache) {
    const Note& note = *shared;
    if (note.deleted_at || !live_ref_to(note, name)) continue;
    if (note.title && api::trim_white(*note.title) == name) continue;
    notes.push_back(&note);
  }
  return notes;
}

bool name_matches(const json::Value& item, std::string_view query) {
  if (!item.is_object()) return false;
  auto name = item.find("name");
  if (name == item.end() || !name->is_string()) return false;
  return lower_text(name->get_ref<const std::string&>()).find(query) != std::string::npos;
}

void topics_named(std::vector<json::Value>& items, const std::vector<std::string>& names) {
  std::erase_if(items, [&](const json::Value& item) {
    if (!item.is_object()) return true;
    auto name = item.find("name");
    if (name == item.end() || !name->is_string()) return true;
    return std::find(names.begin(), names.end(), name->get_ref<const std::string&>()) == names.end();
  });
}

std::vector<std::string> lookup_names(const json::Value& names) {
  std::vector<std::string> out;
  if (!names.is_array()) return out;
  for (const json::Value& name : names) {
    if (name.is_string()) out.push_back(name.get<std::string>());
  }
  return out;
}

std::vector<std::string> comma_list(std::string_view value) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = value.find(',');
    std::string piece = trimmed(value.substr(0, comma));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> path_segments(std::string_view trimmed_path) {
  std::vector<std::string> out;
  while (true) {
    size_t slash = trimmed_path.find('/');
    out.emplace_back(trimmed_path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    trimmed_path.remove_prefix(slash + 1);
  }
  return out;
}

json::Value page_rows(const NoteList& notes, uint64_t offset, uint64_t limit, bool preview) {
  json::Value rows = json::Value::array();
  const uint64_t end = std::min<uint64_t>(saturating_end(offset, limit), notes.size());
  for (uint64_t i = offset; i < end; ++i) rows.push_back(note_preview(*notes[i], preview));
  return rows;
}

NoteList filtered_notes(const store::NoteMap& cache, const ListFilter& filter) {
  NoteList notes;
  for (const auto& [id, note] : cache) {
    if (list_filter(filter, *note)) notes.push_back(note.get());
  }
  return notes;
}

std::optional<uint64_t> plain_number(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<uint64_t> local_cursor(std::string_view value) {
  std::string t = trimmed(value);
  if (t.empty()) return 0;
  if (!std::string_view(t).starts_with("l:")) return std::nullopt;
  return plain_number(std::string_view(t).substr(2));
}

const std::string* first_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

const std::string* last_value(const QueryPairs& pairs, std::string_view key) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : pairs) {
    if (k == key) found = &v;
  }
  return found;
}

uint64_t saturating_end(uint64_t offset, uint64_t limit) {
  return offset > std::numeric_limits<uint64_t>::max() - limit ? std::numeric_limits<uint64_t>::max() : offset + limit;
}

json::Value notes_page(json::Value rows, uint64_t offset, uint64_t limit, uint64_t total) {
  json::Value body{{"notes", std::move(rows)}};
  if (saturating_end(offset, limit) < total) body["nextCursor"] = "l:" + std::to_string(offset + limit);
  return body;
}

std::string trimmed(std::string_view text) { return std::string(api::trim_white(text)); }

std::string lower_text(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace quillet::local_api
