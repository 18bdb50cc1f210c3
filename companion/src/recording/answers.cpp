/*
 * Builds the copies of recorder answers that the pages see, starting from an empty object and
 * copying only the listed members that have the expected types. A non-object answer gives an empty
 * object.
 */
#include "recording/answers.h"

#include <initializer_list>
#include <string_view>

namespace quillet::recorder {
namespace {

void copy_texts(const json::Value& from, json::Value& to, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto found = from.find(key);
    // A member of another type is left out, not converted.
    if (found != from.end() && found->is_string()) to[key] = *found;
  }
}

json::Value language_entry(const json::Value& entry) {
  json::Value out = json::Value::object();
  copy_texts(entry, out, {"id", "label"});
  auto ready = entry.find("ready");
  if (ready != entry.end() && ready->is_boolean()) out["ready"] = *ready;
  return out;
}

// All three members must have survived the type checks: a "ready" given as a string drops the
// whole entry.
bool complete_language(const json::Value& entry) {
  return entry.contains("id") && entry.contains("label") && entry.contains("ready");
}

}  // namespace

json::Value permissions_for_pages(const json::Value& answer) {
  json::Value out = json::Value::object();
  if (!answer.is_object()) return out;
  copy_texts(answer, out, {"type", "mic", "speech", "system", "engine", "os", "accessibility"});
  return out;
}

json::Value languages_for_pages(const json::Value& answer) {
  json::Value out = json::Value::object();
  if (!answer.is_object()) return out;
  copy_texts(answer, out, {"type", "engine"});
  json::Value languages = json::Value::array();
  if (auto listed = answer.find("languages"); listed != answer.end() && listed->is_array()) {
    for (const json::Value& entry : *listed) {
      if (!entry.is_object()) continue;
      json::Value kept = language_entry(entry);
      if (complete_language(kept)) languages.push_back(std::move(kept));
    }
  }
  // Set for every object answer, so "languages" is an empty array when the recorder listed none.
  out["languages"] = std::move(languages);
  return out;
}

}  // namespace quillet::recorder
