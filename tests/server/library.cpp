/*
 * Keeps the notes, change feeds and history of libraries, and builds and checks the note JSON that
 * is stored. personal and workspace map an id to a library, creating it on first use.
 * record_change gives each change the next server-wide revision, appends it to that library's feed
 * and history, and publishes a notice under the library key. The free helpers make ids and
 * timestamps, check RFC 3339 texts and server ids, and turn client input (apply_input for edits,
 * take_pushed for pushed notes) into stored notes whose server-owned fields they set.
 */
#include "library.h"

#include "events.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace quillet::test_server {

Library& Libraries::personal(const std::string& user_id) {
  std::string key = "personal/" + user_id;
  // operator[] creates an empty library on first use; the key is assigned every time, so a new
  // entry gets it as well.
  Library& lib = by_key[key];
  lib.key = key;
  return lib;
}

Library& Libraries::workspace(const std::string& workspace_id) {
  std::string key = "workspace/" + workspace_id;
  Library& lib = by_key[key];
  lib.key = key;
  return lib;
}

Json Libraries::record_change(Library& lib, EventHub& events, const std::string& note_id, Json* note,
                              const std::optional<std::string>& previous_id, const Json& history) {
  // Pre-increment: the first change gets revision 1, so a cursor of 0 comes before every change.
  std::int64_t rev = ++revision;
  Json change = {{"noteId", note_id}, {"revision", rev}};
  if (note) {
    (*note)["syncRevision"] = rev;
    change["note"] = *note;
  } else {
    change["purged"] = true;
  }
  if (previous_id) change["previousId"] = *previous_id;
  // A non-array or empty history is neither sent nor kept; otherwise the entries go both into the
  // change and onto the note's kept list.
  if (history.is_array() && !history.empty()) {
    change["history"] = history;
    auto& kept = lib.history[note_id];
    kept.insert(kept.end(), history.begin(), history.end());
  }
  lib.feed.push_back(change);

  // The notice carries ids and flags, not the note. purged means the note is gone, while deleted
  // means it still exists with deletedAt.
  Json notice = {{"seq", rev},       {"noteId", note_id}, {"purged", note == nullptr},
                 {"deleted", note && note->contains("deletedAt")},
                 {"derived", false}, {"sameFacets", false}};
  if (note) {
    notice["version"] = (*note)["version"];
    notice["noteType"] = note->contains("type") ? (*note)["type"] : Json();
  }
  events.publish(lib.key, "change", notice);
  return change;
}

std::string random_hex(std::size_t digits) {
  // One generator per thread, seeded once, so that threads share no state; rng() % 16 picks each
  // digit.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += hex[rng() % 16];
  return out;
}

std::string now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  // to_time_t drops the sub-second part, so the milliseconds are taken from the epoch count. A
  // time 12.345 s into a minute prints ":12.345Z".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", tm, static_cast<int>(ms));
}

namespace {

// Reads `n` digits at `pos`, moving past them.
bool digits(const std::string& s, std::size_t& pos, int n, int& out) {
  out = 0;
  // pos moves past each digit read, so on failure it rests on the bad character.
  for (int i = 0; i < n; ++i, ++pos) {
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
    out = out * 10 + (s[pos] - '0');
  }
  return true;
}

bool expect(const std::string& s, std::size_t& pos, char c) { return pos < s.size() && s[pos++] == c; }

// month must be 1 to 12; is_rfc3339 checks that before it calls here.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_rfc3339(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  // Only the fixed YYYY-MM-DDTHH:MM:SS shape passes, with an upper-case T.
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day) || !expect(s, pos, 'T') || !digits(s, pos, 2, hour) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, minute) || !expect(s, pos, ':') || !digits(s, pos, 2, second)) {
    return false;
  }
  // Second 60 is refused, so a leap second fails.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  // A fraction may have any number of digits, but a dot needs at least one.
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  // A Z must end the text; otherwise a +HH:MM or -HH:MM offset must. So "+02:00" passes and
  // "+0200" fails.
  if (pos < s.size() && s[pos] == 'Z') return pos + 1 == s.size();
  int oh, om;
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  ++pos;
  return digits(s, pos, 2, oh) && expect(s, pos, ':') && digits(s, pos, 2, om) && pos == s.size() && oh <= 23 &&
         om <= 59;
}

bool is_server_id(const std::string& id) {
  // Only lower-case hex counts, so an upper-case id fails.
  return id.size() == 24 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Json new_note(const std::string& author_id) {
  std::string now = now_rfc3339();
  // The version starts at 0; each apply_input call raises it by one.
  return Json{{"id", random_hex(24)},     {"text", ""},         {"tags", Json::array()},
              {"links", Json::array()},   {"images", Json::array()}, {"createdAt", now},
              {"updatedAt", now},         {"activityAt", now},  {"version", 0},
              {"userId", author_id}};
}

namespace {

// The keys of a note input that edit the note of the same name.
const char* const kInputKeys[] = {"type",     "data",     "text",        "title",     "tags",   "links",
                                  "images",   "mediaRefs", "docRefs",    "derivedFrom", "relatesTo", "clientId",
                                  "hotkey",   "aiExcluded", "reminders", "tasks",     "aiTags"};
// Keys a note always has: an input's null leaves them as they are.
const char* const kAlwaysKeys[] = {"text", "tags", "links", "images"};

bool always_present(const std::string& key) {
  return std::find(std::begin(kAlwaysKeys), std::end(kAlwaysKeys), key) != std::end(kAlwaysKeys);
}

}  // namespace

void apply_input(const Json& input, Json& note, bool creating) {
  // Only the listed keys are taken from the input. A null removes the key, except for the
  // always-present ones, which keep their value.
  for (const char* key : kInputKeys) {
    auto it = input.find(key);
    if (it == input.end()) continue;
    if (!it->is_null()) {
      note[key] = *it;
    } else if (!always_present(key)) {
      note.erase(key);
    }
  }
  std::string now = now_rfc3339();
  if (creating) {
    // A client createdAt is used only when creating, and only if it is valid RFC 3339.
    if (auto c = input.find("createdAt"); c != input.end() && is_rfc3339(*c)) note["createdAt"] = *c;
  }
  // A missing version counts as 0, so the first apply gives 1.
  note["version"] = note.value("version", 0) + 1;
  note["updatedAt"] = now;
  // Only an "interim" of exactly true counts. An interim save leaves activityAt as it is unless
  // the note is being created.
  bool interim = input.contains("interim") && input["interim"] == true;
  if (!interim || creating) note["activityAt"] = now;
}

Json take_pushed(const Json& pushed, const Json* stored, const std::string& author_id) {
  Json note = pushed;
  std::string now = now_rfc3339();
  // "localRevision" counts the client's own saves; it is not the server's.
  for (const char* key : {"localRevision", "version", "updatedAt", "syncRevision", "userId"}) note.erase(key);
  for (const char* key : kAlwaysKeys) {
    // Missing or null always-present keys become "" for text and [] for the others.
    if (!note.contains(key) || note[key].is_null()) note[key] = std::string(key) == "text" ? Json("") : Json::array();
  }
  // For a stored note, the creation time, author and trash state come from the stored copy, and
  // the version is one past it; a pushed deletedAt is ignored.
  if (stored) {
    note["createdAt"] = (*stored)["createdAt"];
    note["userId"] = stored->value("userId", author_id);
    note["version"] = stored->value("version", 0) + 1;
    if (stored->contains("deletedAt")) {
      note["deletedAt"] = (*stored)["deletedAt"];
    } else {
      note.erase("deletedAt");
    }
  } else {
    // For a new note, the client's createdAt and deletedAt are kept only when valid; otherwise
    // createdAt becomes now and deletedAt is dropped.
    if (!is_rfc3339(note.value("createdAt", Json()))) note["createdAt"] = now;
    if (note.contains("deletedAt") && !is_rfc3339(note["deletedAt"])) note.erase("deletedAt");
    note["userId"] = author_id;
    note["version"] = 1;
  }
  // activityAt is the client's when valid, else now; updatedAt is always now.
  if (!is_rfc3339(note.value("activityAt", Json()))) note["activityAt"] = now;
  note["updatedAt"] = now;
  return note;
}

}  // namespace quillet::test_server
