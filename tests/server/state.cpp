#include "state.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <random>

namespace quillet::test_server {

void State::reset() {
  users_by_email.clear();
  codes.clear();
  tokens.clear();
  libraries.clear();
  files.clear();
  requests.clear();
}

std::string random_hex(std::size_t digits) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += hex[rng() % 16];
  return out;
}

std::string now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", tm, static_cast<int>(ms));
}

const char* const kEditableKeys[] = {"type",      "data",      "text",     "title",    "tags",
                                     "links",     "images",    "mediaRefs", "docRefs", "derivedFrom",
                                     "relatesTo", "clientId",  "hotkey",   "aiExcluded"};

void copy_editable(const Json& input, Json& note) {
  for (const char* key : kEditableKeys) {
    if (input.contains(key)) note[key] = input[key];
  }
}

Json make_note(const Json& input) {
  std::string now = now_rfc3339();
  Json note = {{"id", random_hex(24)}, {"text", ""},          {"tags", Json::array()},
               {"links", Json::array()}, {"images", Json::array()}, {"createdAt", now},
               {"updatedAt", now},       {"activityAt", now},       {"version", 1}};
  copy_editable(input, note);
  if (input.contains("createdAt") && input["createdAt"].is_string()) note["createdAt"] = input["createdAt"];
  return note;
}

void touch_note(Json& note) {
  std::string now = now_rfc3339();
  note["version"] = note.value("version", 0) + 1;
  note["updatedAt"] = now;
  note["activityAt"] = now;
}

Json record_change(Library& lib, const std::string& note_id, const Json* note,
                   const std::optional<std::string>& previous_id) {
  Json change = {{"noteId", note_id}, {"revision", static_cast<std::int64_t>(lib.feed.size() + 1)}};
  if (note) {
    change["note"] = *note;
  } else {
    change["purged"] = true;
  }
  if (previous_id) change["previousId"] = *previous_id;
  lib.feed.push_back(change);
  return change;
}

}  // namespace quillet::test_server
