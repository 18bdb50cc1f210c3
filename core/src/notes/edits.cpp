/*
 * Builds and edits note values from a NoteInput. note_from_input makes a new note stamped with a
 * single current time, and apply_input merges an edit into an existing note and recomputes topic
 * references from its text. Both run keep_ai_tags after setting the tags, so that AI tags stay a
 * subset of the note's tags.
 */
#include "notes/edits.h"

#include "store/trim.h"

#include <set>

namespace quillet::notes {

using api::models::Note;
using api::models::NoteInput;

namespace {

// AI tags name only tags the note still carries, in the tags' order.
void keep_ai_tags(Note& note, const NoteInput& input) {
  // Candidates are the string entries of the stored aiTags plus the input's AI tags; stored
  // entries that are not strings are dropped.
  std::set<std::string, std::less<>> candidates;
  if (auto stored = note.extra.find("aiTags"); stored != note.extra.end() && stored->second.is_array()) {
    for (const json::Value& tag : stored->second) {
      if (tag.is_string()) candidates.insert(tag.get<std::string>());
    }
  }
  if (input.ai_tags) candidates.insert(input.ai_tags->begin(), input.ai_tags->end());
  json::Value kept = json::Value::array();
  // The walk follows note.tags, so the order comes from the tags: tags [a,b,c] with candidates
  // {c,a,z} keep [a,c].
  for (const std::string& tag : note.tags) {
    if (candidates.contains(tag)) kept.push_back(tag);
  }
  // An empty result removes the key rather than storing [].
  if (kept.empty()) {
    note.extra.erase("aiTags");
  } else {
    note.extra.insert_or_assign("aiTags", std::move(kept));
  }
}

// "reminders" and "tasks": absent leaves the entry, [] removes it, anything else sets it.
void apply_entry(Note& note, const char* name, const std::optional<json::Value>& value) {
  if (!value) return;
  if (value->is_array() && value->empty()) {
    note.extra.erase(name);
  } else {
    note.extra.insert_or_assign(name, *value);
  }
}

// An optional text: absent leaves it, "" clears it, anything else sets it.
void set_or_clear(std::optional<std::string>& field, const std::optional<std::string>& value) {
  if (!value) return;
  if (value->empty()) {
    field.reset();
  } else {
    field = value;
  }
}

}  // namespace

Note note_from_input(const std::string& id, const std::string& client_id, const NoteInput& input) {
  Note note;
  const base::DateTime now = base::DateTime::now_utc();
  note.id = id;
  note.client_id = client_id;
  // All three times come from the same clock reading, so a new note starts with equal stamps.
  note.created_at = note.updated_at = note.activity_at = now;
  note.text = input.text;
  note.tags = input.tags;
  note.links = input.links;
  note.images = input.images;
  note.type = input.type;
  note.title = input.title;
  note.data = input.data;
  note.media_refs = input.media_refs;
  note.doc_refs = input.doc_refs;
  note.derived_from = input.derived_from;
  note.relates_to = input.relates_to;
  // An empty hotkey stays unset, and ai_excluded is stored only when true.
  if (input.hotkey && !input.hotkey->empty()) note.hotkey = input.hotkey;
  if (input.ai_excluded.value_or(false)) note.ai_excluded = true;
  keep_ai_tags(note, input);
  apply_entry(note, "tasks", input.tasks);
  return note;
}

void apply_input(Note& note, const NoteInput& input) {
  if (input.type) note.type = input.type;
  if (input.data) note.data = input.data;
  // Text, tags, links and images are always replaced; most other fields change only when the input
  // carries them.
  note.text = input.text;
  if (input.title) note.title = input.title;
  note.tags = input.tags;
  // Runs after the tags are replaced, so the AI tags are filtered against the new tags.
  keep_ai_tags(note, input);
  note.links = input.links;
  note.images = input.images;
  if (input.media_refs) note.media_refs = input.media_refs;
  set_or_clear(note.hotkey, input.hotkey);
  // False resets the field rather than storing false.
  if (input.ai_excluded) {
    if (*input.ai_excluded) {
      note.ai_excluded = true;
    } else {
      note.ai_excluded.reset();
    }
  }
  apply_entry(note, "reminders", input.reminders);
  apply_entry(note, "tasks", input.tasks);
  if (input.doc_refs) note.doc_refs = input.doc_refs;
  if (input.derived_from) note.derived_from = input.derived_from;
  set_or_clear(note.relates_to, input.relates_to);
  derive_local_refs(note);
  note.updated_at = base::DateTime::now_utc();
  // An interim edit moves updated_at but leaves activity_at unchanged.
  if (!input.interim.value_or(false)) note.activity_at = note.updated_at;
}

void derive_local_refs(Note& note) {
  std::set<std::string> targets;
  std::string_view text = note.text;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find("[[", pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find("]]", open + 2);
    // An unclosed "[[" ends the scan; text after it is ignored.
    if (close == std::string_view::npos) break;
    std::string_view body = text.substr(open + 2, close - open - 2);
    // The target is the trimmed text before any "|": "[[ Topic | shown ]]" gives "Topic". Empty
    // targets and targets starting with "n-" are skipped.
    std::string_view target = store::trim_space(body.substr(0, body.find('|')));
    if (!target.empty() && !target.starts_with("n-")) targets.emplace(target);
    pos = close + 2;
  }
  // The std::set makes the list sorted and free of duplicates.
  note.topic_refs = std::vector<std::string>(targets.begin(), targets.end());
}

}  // namespace quillet::notes
