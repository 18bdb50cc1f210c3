#pragma once
// What the stand-in server remembers, in memory: users and their sign-in
// codes and tokens, the libraries (a user's personal one, and one per
// workspace shared by everyone who names it), stored files, the tunable
// settings, and the log of requests received. One lock guards it all; the
// server is small.
#include "events.h"
#include "library.h"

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

// What tests can tune through POST /__control/settings.
struct Settings {
  std::size_t page_size = 100;  // events per sync page when the request names no "limit"
  std::string sync = "on";      // "on"; "absent" answers 404 and "upgrade" 426 on /api/sync/
  int keep_alive_ms = 15000;    // comment lines on a quiet event stream
  bool opaque_tokens = false;   // new tokens are 64 hexadecimal digits, with no claims to read
};

struct State {
  std::mutex mutex;
  std::map<std::string, User> users_by_email;
  std::map<std::string, PendingCode> codes;   // by e-mail address
  std::map<std::string, std::string> tokens;  // token -> e-mail address
  Libraries libraries;
  std::map<std::string, StoredFile> files;    // by media key
  Settings settings;
  std::vector<Json> push_verdicts;            // armed answers to pushed operations (sync_control_routes.cpp)
  Json catalogs = Json::object();             // plugin lists, schemas and topics (catalog_routes.cpp)
  EventHub events;                            // open event streams
  std::map<std::string, Json> meetings;       // by "user/clientId" (meeting_routes.cpp)
  std::map<std::string, Json> meeting_preps;  // by note id (planning_routes.cpp)
  std::vector<Json> diagnostics;              // diagnostics reports received
  std::vector<Json> requests;                 // log of requests received
  std::map<std::string, Json> upload_answers;  // by user, route and Idempotency-Key: replayed
  std::map<std::string, int> file_pace_ms;     // media key -> pause before each 64 KiB piece served
  std::function<void(const std::string&)> log;  // where the server's own lines go

  void reset();
};

// `digits` random hexadecimal digits (note and user ids).
std::string random_hex(std::size_t digits);
// The current time as an RFC 3339 text in UTC with milliseconds.
std::string now_rfc3339();

}  // namespace quillet::test_server
