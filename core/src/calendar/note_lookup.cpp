/*
 * Builds the note-search request paths for batches of calendar keys, then folds the server's
 * answers into a map from key to an open and a recorded note id, which apply copies onto events.
 * lookup_paths makes the requests and add_answer takes each answer. apply belongs after all
 * answers are in, since a later note can replace an earlier entry.
 */
#include "calendar/note_lookup.h"

#include <algorithm>

namespace quillet::calendar {
namespace {

constexpr std::string_view kSearchPath = "/api/notes?type=meeting&limit=100";

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Keys come from the recorder as hexadecimal digests; escaping keeps any
// other text from adding parameters of its own to the query.
void append_query_value(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      // Each byte outside the unreserved set becomes '%' and two upper-case hex digits, high
      // nibble first, so a space (0x20) gives "%20".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

const std::string* text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::vector<std::string> lookup_paths(std::span<const std::string> keys) {
  std::vector<std::string> paths;
  // The keys are split into runs of kKeysPerLookup, and the last run is whatever remains: 120 keys
  // give paths with 50, 50 and 20 keys.
  for (std::size_t from = 0; from < keys.size(); from += kKeysPerLookup) {
    std::string path(kSearchPath);
    for (const auto& key : keys.subspan(from, std::min(kKeysPerLookup, keys.size() - from))) {
      path += "&l.calendarKey=";
      append_query_value(path, key);
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

void NoteTable::add_answer(const json::Value& answer) {
  if (!answer.is_object()) return;
  auto list = answer.find("notes");
  if (list == answer.end() || !list->is_array()) return;
  for (const auto& note : *list) {
    if (!note.is_object()) continue;
    auto data = note.find("data");
    if (data == note.end() || !data->is_object()) continue;
    const std::string* key = text_member(*data, "calendarKey");
    const std::string* id = text_member(note, "id");
    if (!key || !id) continue;
    const std::string* status = text_member(*data, "status");
    // operator[] makes an empty entry the first time a key is seen, and the ternary below fills
    // one of its two slots, replacing any earlier id there.
    auto& entry = notes_[*key];
    (status && !status->empty() ? entry.recorded : entry.open) = *id;
  }
}

void NoteTable::apply(std::vector<Event>& events) const {
  for (auto& event : events) {
    auto it = notes_.find(event.key);
    if (it == notes_.end()) continue;
    event.recorded = it->second.recorded.has_value();
    // An open note wins for note_id, while recorded still tells whether any recorded note exists
    // for the key.
    event.note_id = it->second.open ? it->second.open : it->second.recorded;
  }
}

}  // namespace quillet::calendar
