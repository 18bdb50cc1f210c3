/*
 * Renames ids in text and JSON, and removes a note's rows. rename_ids finds maximal runs of id
 * characters and swaps each run that the map names, copying every other byte as it is.
 * rename_ids_in_value applies this to every string and object key of a JSON tree and returns
 * numbers, booleans and null unchanged.
 */
#include "store/internal.h"

#include "base/try.h"
#include "store/schema.h"

namespace quillet::store::detail {

std::string rename_ids(std::string_view text, const Renames& renames) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!is_id_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_id_char(text[end])) ++end;
    std::string_view run = text.substr(i, end - i);
    auto found = renames.find(run);
    // The run is looked up as a whole, so a run that only contains an old id is copied unchanged.
    // Replacements are not scanned again, so renames do not chain.
    out.append(found == renames.end() ? run : std::string_view(found->second));
    i = end;
  }
  return out;
}

json::Value rename_ids_in_value(const json::Value& value, const Renames& renames) {
  if (value.is_string()) return json::Value(rename_ids(std::string_view(value.get_ref<const std::string&>()), renames));
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : value) out.push_back(rename_ids_in_value(item, renames));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    // When two keys rename to the same text, the key that comes later in iteration order
    // overwrites the earlier one.
    for (auto it = value.begin(); it != value.end(); ++it) out[rename_ids(std::string_view(it.key()), renames)] = rename_ids_in_value(*it, renames);
    return out;
  }
  return value;
}

Result<void> remove_note_rows(Database& db, std::string_view id) {
  // The note row is deleted first; if that fails, its revisions are left untouched.
  TRY_VOID(schema::delete_note(db, id));
  TRY(db.run("DELETE FROM revisions WHERE note_id = ?1", id));
  return {};
}

}  // namespace quillet::store::detail
