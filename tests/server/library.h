#pragma once
// The notes of the libraries and their change feeds. A library is a user's
// personal space or one workspace, which every user who names it shares.
// Revisions count across all libraries, so one number orders every change the
// server ever made: a feed cursor is the last revision a client has seen.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test_server {

using Json = nlohmann::json;
class EventHub;

struct Library {
  std::string key;                                  // "personal/<user id>" or "workspace/<id>"
  std::map<std::string, Json> notes;                // by id; trashed notes keep "deletedAt"
  std::map<std::string, std::vector<Json>> history; // history entries by note id
  std::vector<Json> feed;                           // changes in ascending "revision"
  std::int64_t floor = 0;                           // cursors below this revision are gone (410)
  std::map<std::string, Json> accepted;             // push results by operationId: a resend applies once
};

struct Libraries {
  std::map<std::string, Library> by_key;
  std::int64_t revision = 0;  // the last revision issued, in any library

  Library& personal(const std::string& user_id);
  Library& workspace(const std::string& workspace_id);
  // Appends a change for the note (nullptr: purged) to the library's feed with
  // the next revision, stamps the note with it as "syncRevision", keeps the
  // history entries, announces it on the event streams, and returns it.
  Json record_change(Library& lib, EventHub& events, const std::string& note_id, Json* note,
                     const std::optional<std::string>& previous_id = std::nullopt,
                     const Json& history = Json::array());
};

// `digits` random hexadecimal digits (note and user ids).
std::string random_hex(std::size_t digits);
// The current time as an RFC 3339 text in UTC with milliseconds.
std::string now_rfc3339();
// A string that a strict RFC 3339 reader takes ("2024-05-01T10:00:00.5+02:00").
bool is_rfc3339(const Json& value);
// 24 lower-case hexadecimal digits: the shape of the server's note, user and workspace ids.
bool is_server_id(const std::string& id);

// A note with a fresh id, the three times set to now, version 0 and its author.
Json new_note(const std::string& author_id);
// Applies a note input (POST and PATCH of /api/notes) and bumps the version.
// A "createdAt" that is no RFC 3339 time is ignored; "interim" keeps "activityAt".
void apply_input(const Json& input, Json& note, bool creating);
// The note the server keeps for a pushed one ("the note after the operation"):
// taken as given, unknown keys included, except for the keys the server owns
// (version, times, author, trash state), which come from `stored` or are set anew.
Json take_pushed(const Json& pushed, const Json* stored, const std::string& author_id);

}  // namespace quillet::test_server
