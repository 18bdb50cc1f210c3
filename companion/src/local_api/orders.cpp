// The fixed orders of the local API's lists. Every sort is stable; dates
// compare as instants and ids byte by byte.
#include "local_api/routes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillet::local_api {

namespace {

template <typename Less>
void sort_notes(NoteList& notes, Less less) {
  // NoteList holds pointers; comparisons go through the notes, and the stable sort keeps the
  // incoming order for equal keys.
  std::stable_sort(notes.begin(), notes.end(), [&](const Note* a, const Note* b) { return less(*a, *b); });
}

// The IEEE 754 total order as an integer key.
int64_t total_order_key(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // For negatives, bits >> 63 is all ones, and shifting it right as unsigned gives a mask that
  // flips every bit but the sign. Positives are unchanged. So -1.0 < -0.0 < 0.0 < 1.0 as plain
  // integers.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

std::string_view text_member(const json::Value& row, const char* key) {
  // A non-object row, a missing key and a non-string value all give an empty view; has_text_member
  // tells these apart from a real empty string.
  if (!row.is_object()) return {};
  auto found = row.find(key);
  return found != row.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>()) : std::string_view();
}

bool has_text_member(const json::Value& row, const char* key) {
  if (!row.is_object()) return false;
  auto found = row.find(key);
  return found != row.end() && found->is_string();
}

}  // namespace

void order_trashed(NoteList& notes) {
  // Notes with a deletion time come first, most recently deleted first, with ties broken by id
  // descending.
  sort_notes(notes, [](const Note& a, const Note& b) {
    if (a.deleted_at.has_value() != b.deleted_at.has_value()) return a.deleted_at.has_value();
    if (a.deleted_at && *a.deleted_at != *b.deleted_at) return *a.deleted_at > *b.deleted_at;
    return a.id > b.id;
  });
}

void order_created(NoteList& notes) {
  sort_notes(notes, [](const Note& a, const Note& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
}

void order_created_newest(NoteList& notes) {
  sort_notes(notes, [](const Note& a, const Note& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id > b.id;
  });
}

double topic_key(const Note& note) {
  // A topic_order of zero or below falls back to the creation time in milliseconds, which is then
  // compared on the same scale as real topic orders.
  if (note.topic_order > 0) return note.topic_order;
  return static_cast<double>(note.created_at.unix_millis());
}

void order_topic(NoteList& notes) {
  sort_notes(notes, [](const Note& a, const Note& b) {
    int64_t ka = total_order_key(topic_key(a)), kb = total_order_key(topic_key(b));
    if (ka != kb) return ka < kb;
    return a.id < b.id;
  });
}

void newest_first(NoteList& notes) {
  sort_notes(notes, [](const Note& a, const Note& b) {
    if (a.activity_at != b.activity_at) return a.activity_at > b.activity_at;
    return a.id > b.id;
  });
}

void order_topic_match(std::vector<json::Value>& rows, std::string_view query) {
  // Class 0 is an exact name match, 1 a prefix match and 2 anything else. Only the name is lowered
  // here; query is compared as given.
  auto match_class = [&](const json::Value& row) {
    std::string name = lower_text(text_member(row, "name"));
    if (name == query) return 0;
    return std::string_view(name).starts_with(query) ? 1 : 2;
  };
  std::vector<std::pair<int, json::Value>> keyed;
  keyed.reserve(rows.size());
  for (json::Value& row : rows) {
    int c = match_class(row);
    keyed.emplace_back(c, std::move(row));
  }
  // Rows are moved out and back. The stable sort keeps the incoming order within each class.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].second);
}

void order_topic_recent(std::vector<json::Value>& rows) {
  // Rows with a string lastAt come first, ordered by descending text comparison of lastAt. Then
  // rows without a name come before named ones, and names sort ascending.
  std::stable_sort(rows.begin(), rows.end(), [](const json::Value& a, const json::Value& b) {
    bool at_a = has_text_member(a, "lastAt"), at_b = has_text_member(b, "lastAt");
    if (at_a != at_b) return at_a;
    if (text_member(a, "lastAt") != text_member(b, "lastAt")) return text_member(a, "lastAt") > text_member(b, "lastAt");
    bool named_a = has_text_member(a, "name"), named_b = has_text_member(b, "name");
    if (named_a != named_b) return !named_a;
    return text_member(a, "name") < text_member(b, "name");
  });
}

}  // namespace quillet::local_api
