// The sync interface: the full download in pages (bootstrap), the change feed
// from a cursor (changes), and the push of local mutations, with the verdicts
// that tests arm on pushed operations (sync_control_routes.cpp).
#include "server.h"

#include <algorithm>
#include <charconv>

namespace quillet::test_server {
namespace {

std::optional<std::int64_t> parse_number(const std::string& text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

std::size_t page_limit(const State& state, const httplib::Request& req) {
  auto n = req.has_param("limit") ? parse_number(req.get_param_value("limit")) : std::nullopt;
  return n && *n > 0 ? static_cast<std::size_t>(*n) : std::max<std::size_t>(state.settings.page_size, 1);
}

bool has_string(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// Answers 404 or 426 when the tests took the sync interface away.
bool sync_offered(const State& state, httplib::Response& res) {
  if (state.settings.sync == "absent") {
    reply_error(res, 404, "not found");
    return false;
  }
  if (state.settings.sync == "upgrade") {
    reply_error(res, 426, "upgrade required");
    return false;
  }
  return true;
}

void reply_cursor_gone(httplib::Response& res) { reply_error(res, 410, "syncCursorExpired"); }

Json result_error(const std::string& op_id, const std::string& why, bool retry = false) {
  Json result = {{"operationId", op_id}, {"error", why}};
  if (retry) result["retry"] = true;
  return result;
}

// Applies one operation; the result holds "events" when it was accepted and
// "error" when not.
Json apply_operation(State& state, Library& lib, const User& user, const Json& op) {
  std::string op_id = op["operationId"];
  // (A const json's [] must not be asked for a key it lacks.)
  if (!has_string(op, "noteId") || !has_string(op, "kind")) return result_error(op_id, "noteId and kind are required");
  std::string id = op["noteId"];
  std::string kind = op["kind"];
  const Json pushed = op.contains("note") ? op["note"] : Json();
  const Json history = op.contains("localHistory") && op["localHistory"].is_array() ? op["localHistory"] : Json::array();
  auto it = lib.notes.find(id);
  Json change;
  if (kind == "create") {
    if (!pushed.is_object()) return result_error(op_id, "a created note is required");
    // A create for an id the server holds is refused: taking it would either
    // overwrite that note or leave two notes where the client sees one.
    if (it != lib.notes.end()) return result_error(op_id, "note exists");
    Json note = take_pushed(pushed, nullptr, user.id);
    std::optional<std::string> previous;
    std::string new_id = id;
    if (!is_server_id(id)) {
      // A temporary client id: the server names the note, the client follows.
      new_id = random_hex(24);
      previous = id;
    }
    note["id"] = new_id;
    Json& stored = lib.notes[new_id] = std::move(note);
    change = state.libraries.record_change(lib, state.events, new_id, &stored, previous, history);
  } else if (it == lib.notes.end()) {
    return result_error(op_id, "not found");
  } else if (kind == "update") {
    if (!pushed.is_object()) return result_error(op_id, "an updated note is required");
    Json note = take_pushed(pushed, &it->second, user.id);
    note["id"] = id;
    it->second = std::move(note);
    change = state.libraries.record_change(lib, state.events, id, &it->second, std::nullopt, history);
  } else if (kind == "delete") {
    if (op.value("purge", false)) {
      lib.notes.erase(it);
      change = state.libraries.record_change(lib, state.events, id, nullptr, std::nullopt, history);
    } else {
      bool given = pushed.is_object() && is_rfc3339(pushed.value("deletedAt", Json()));
      it->second["deletedAt"] = given ? pushed["deletedAt"] : Json(now_rfc3339());
      apply_input(Json::object(), it->second, false);
      change = state.libraries.record_change(lib, state.events, id, &it->second, std::nullopt, history);
    }
  } else if (kind == "restore") {
    it->second.erase("deletedAt");
    apply_input(Json::object(), it->second, false);
    change = state.libraries.record_change(lib, state.events, id, &it->second, std::nullopt, history);
  } else {
    return result_error(op_id, "unknown kind");
  }
  return Json{{"operationId", op_id}, {"events", Json::array({change})}};
}

// The first armed verdict that fits the operation, used up by one.
std::optional<Json> take_verdict(State& state, const Json& op) {
  auto fits = [&op](const Json& v, const char* key) {
    return !v.contains(key) || (op.contains(key) && op[key] == v[key]);
  };
  for (auto it = state.push_verdicts.begin(); it != state.push_verdicts.end(); ++it) {
    if (!fits(*it, "operationId") || !fits(*it, "noteId") || !fits(*it, "kind")) continue;
    Json verdict = *it;
    int left = it->value("count", 1) - 1;
    if (left <= 0) {
      state.push_verdicts.erase(it);
    } else {
      (*it)["count"] = left;
    }
    return verdict;
  }
  return std::nullopt;
}

}  // namespace

void install_sync_routes(httplib::Server& http, State& state) {
  http.Get("/api/sync/bootstrap", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    if (!sync_offered(state, res)) return;
    Library& lib = library_for(state, *user, req);
    // A bootstrap cursor "b:<revision>:<last id sent>" continues a download
    // taken at that revision; anything else starts one at the current revision.
    std::int64_t head = state.libraries.revision;
    std::string after;
    std::string cursor = req.get_param_value("cursor");
    if (cursor.rfind("b:", 0) == 0) {
      auto colon = cursor.find(':', 2);
      auto h = parse_number(cursor.substr(2, colon == std::string::npos ? std::string::npos : colon - 2));
      if (!h || colon == std::string::npos || *h > head || *h < lib.floor) return reply_cursor_gone(res);
      head = *h;
      after = cursor.substr(colon + 1);
    }
    // Every note, trashed ones included, with the revision of its last change
    // and its history. The page is written as text note by note (members in
    // the order a value tree would give them): copying every note into one
    // tree first would double the work of each page.
    std::string events;
    std::size_t count = 0;
    std::size_t limit = page_limit(state, req);
    std::string last = after;
    auto it = after.empty() ? lib.notes.begin() : lib.notes.upper_bound(after);
    for (; it != lib.notes.end() && count < limit; ++it, ++count) {
      events += count == 0 ? "{" : ",{";
      if (auto h = lib.history.find(it->first); h != lib.history.end()) {
        events += "\"history\":" + json_text(h->second) + ",";
      }
      events += "\"note\":" + json_text(it->second);
      events += ",\"noteId\":" + json_text(it->first);
      events += ",\"revision\":" + json_text(it->second.value("syncRevision", 0)) + "}";
      last = it->first;
    }
    bool more = it != lib.notes.end();
    std::string cursor_text = more ? "b:" + std::to_string(head) + ":" + last : std::to_string(head);
    reply_json_text(res, 200,
                    "{\"complete\":" + json_text(!more) + ",\"cursor\":" + json_text(cursor_text) +
                        ",\"events\":[" + events + "],\"revision\":" + json_text(head) + "}");
  });

  http.Get("/api/sync/changes", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    if (!sync_offered(state, res)) return;
    Library& lib = library_for(state, *user, req);
    std::optional<std::int64_t> from = req.has_param("cursor") ? parse_number(req.get_param_value("cursor")) : 0;
    if (!from || *from > state.libraries.revision || *from < lib.floor) return reply_cursor_gone(res);
    auto start = std::upper_bound(lib.feed.begin(), lib.feed.end(), *from,
                                  [](std::int64_t rev, const Json& change) { return rev < change["revision"].get<std::int64_t>(); });
    std::size_t limit = page_limit(state, req);
    Json events = Json::array();
    auto it = start;
    for (; it != lib.feed.end() && events.size() < limit; ++it) events.push_back(*it);
    bool complete = it == lib.feed.end();
    // A finished page moves the cursor to the current revision, so that it
    // stays valid however long the library stays quiet.
    std::int64_t next = complete ? state.libraries.revision : events.back()["revision"].get<std::int64_t>();
    reply_json(res, 200, Json{{"events", events}, {"cursor", std::to_string(next)}, {"complete", complete}});
  });

  http.Post("/api/sync/push", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["operations"].is_array()) {
      return reply_error(res, 400, "{\"operations\": [...]} is required");
    }
    std::lock_guard lock(state.mutex);
    if (!sync_offered(state, res)) return;
    Library& lib = library_for(state, *user, req);
    Json results = Json::array();
    for (const auto& op : (*body)["operations"]) {
      if (!op.is_object() || !has_string(op, "operationId")) {
        return reply_error(res, 400, "every operation needs an operationId");
      }
      std::string op_id = op["operationId"];
      // An operation applied before gets the same answer and changes nothing.
      if (auto known = lib.accepted.find(op_id); known != lib.accepted.end()) {
        results.push_back(known->second);
        continue;
      }
      if (auto verdict = take_verdict(state, op)) {
        std::string kind = verdict->value("verdict", "");
        if (kind == "conflict") {
          auto note = has_string(op, "noteId") ? lib.notes.find(op["noteId"]) : lib.notes.end();
          return reply_json(res, 409, Json{{"note", note == lib.notes.end() ? Json() : note->second}});
        }
        results.push_back(result_error(op_id, verdict->value("error", kind == "retry" ? "try again later" : "rejected"),
                                       kind == "retry"));
        continue;
      }
      Json result = apply_operation(state, lib, *user, op);
      if (result.contains("events")) lib.accepted.emplace(op_id, result);
      results.push_back(std::move(result));
    }
    reply_json(res, 200, Json{{"results", results}});
  });
}

}  // namespace quillet::test_server
