#pragma once
// What the stand-in server remembers, in memory: users and their sign-in
// codes and tokens, the notes of every (user, workspace) library with their
// server versions, the change feed of each library, stored files, and the log
// of requests received. One lock guards it all; the server is small.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test_server {

using Json = nlohmann::json;

struct User {
  std::string id;  // 24 hexadecimal digits
  std::string email;
};

struct PendingCode {
  std::string code;
  std::chrono::steady_clock::time_point expires;
};

struct StoredFile {
  std::string bytes;
  std::optional<std::string> content_type;
};

// One library: the notes of a user's personal space or of one workspace.
struct Library {
  std::map<std::string, Json> notes;        // by id; deleted notes keep "deletedAt"
  std::vector<Json> feed;                   // change objects, "revision" = position + 1
  std::map<std::string, Json> push_results; // by operationId, so a repeated push gets the same answer
};

struct State {
  std::mutex mutex;
  std::map<std::string, User> users_by_email;
  std::map<std::string, PendingCode> codes;  // by e-mail address
  std::map<std::string, std::string> tokens; // token -> e-mail address
  std::map<std::string, Library> libraries;  // by "user/workspace" ("user/personal")
  std::map<std::string, StoredFile> files;   // by media key
  std::vector<Json> requests;                // log of requests received
  std::function<void(const std::string&)> log;  // where the server's own lines go

  void reset();
};

// 24 random hexadecimal digits (note and user ids), or `bytes` random bytes as hex.
std::string random_hex(std::size_t digits);
// The current time as an RFC 3339 text in UTC with milliseconds.
std::string now_rfc3339();

// Copies the editable keys of a note input (or a pushed note) into a note.
void copy_editable(const Json& input, Json& note);
// A new note with a fresh id and version 1, from a note input.
Json make_note(const Json& input);
// Bumps the note's version and its change times.
void touch_note(Json& note);

// Appends a change for the note to the library's feed and returns it.
Json record_change(Library& lib, const std::string& note_id, const Json* note,
                   const std::optional<std::string>& previous_id = std::nullopt);

}  // namespace quillet::test_server
