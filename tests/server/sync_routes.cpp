// The sync interface: the full download in pages (bootstrap), the change feed
// from a cursor (changes), and the push of local mutations.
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

std::size_t page_limit(const httplib::Request& req) {
  auto n = req.has_param("limit") ? parse_number(req.get_param_value("limit")) : std::nullopt;
  return n && *n > 0 ? static_cast<std::size_t>(*n) : 100;
}

bool is_server_id(const std::string& id) {
  return id.size() == 24 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool has_string(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

Json apply_operation(Library& lib, const Json& op) {
  std::string op_id = op["operationId"];
  auto rejected = [&](const std::string& why) { return Json{{"operationId", op_id}, {"error", why}, {"retry", false}}; };
  // (A const json's [] must not be asked for a key it lacks.)
  if (!has_string(op, "noteId") || !has_string(op, "kind")) return rejected("noteId and kind are required");
  std::string id = op["noteId"];
  std::string kind = op["kind"];
  const Json& pushed = op.contains("note") ? op["note"] : Json();
  auto it = lib.notes.find(id);
  Json change;
  if (kind == "create") {
    if (!pushed.is_object()) return rejected("a created note is required");
    Json note = make_note(pushed);
    std::optional<std::string> previous;
    if (is_server_id(id) && it == lib.notes.end()) {
      note["id"] = id;
    } else {
      previous = id;
    }
    lib.notes[note["id"]] = note;
    change = record_change(lib, note["id"], &note, previous);
  } else if (it == lib.notes.end()) {
    return rejected("not found");
  } else if (kind == "update") {
    if (!pushed.is_object()) return rejected("an updated note is required");
    copy_editable(pushed, it->second);
    touch_note(it->second);
    change = record_change(lib, id, &it->second);
  } else if (kind == "delete") {
    if (op.value("purge", false)) {
      lib.notes.erase(it);
      change = record_change(lib, id, nullptr);
    } else {
      it->second["deletedAt"] = now_rfc3339();
      touch_note(it->second);
      change = record_change(lib, id, &it->second);
    }
  } else if (kind == "restore") {
    it->second.erase("deletedAt");
    touch_note(it->second);
    change = record_change(lib, id, &it->second);
  } else {
    return rejected("unknown kind");
  }
  return Json{{"operationId", op_id}, {"events", Json::array({change})}};
}

}  // namespace

void install_sync_routes(httplib::Server& http, State& state) {
  http.Get("/api/sync/bootstrap", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    Library& lib = library_for(state, *user, req);
    // A bootstrap cursor "b:<feed head>:<last id sent>" continues a download;
    // anything else starts one at the current head of the feed.
    std::int64_t head = static_cast<std::int64_t>(lib.feed.size());
    std::string after;
    std::string cursor = req.get_param_value("cursor");
    if (cursor.rfind("b:", 0) == 0) {
      auto colon = cursor.find(':', 2);
      auto h = parse_number(cursor.substr(2, colon == std::string::npos ? std::string::npos : colon - 2));
      if (!h || colon == std::string::npos || *h > head) return reply_error(res, 410, "syncCursorExpired");
      head = *h;
      after = cursor.substr(colon + 1);
    }
    Json events = Json::array();
    std::size_t limit = page_limit(req);
    std::string last = after;
    auto it = after.empty() ? lib.notes.begin() : lib.notes.upper_bound(after);
    for (; it != lib.notes.end() && events.size() < limit; ++it) {
      if (it->second.contains("deletedAt")) continue;
      events.push_back(Json{{"noteId", it->first}, {"note", it->second}});
      last = it->first;
    }
    bool more = std::any_of(it, lib.notes.end(), [](const auto& kv) { return !kv.second.contains("deletedAt"); });
    reply_json(res, 200,
               Json{{"events", events},
                    {"cursor", more ? "b:" + std::to_string(head) + ":" + last : std::to_string(head)},
                    {"complete", !more},
                    {"revision", head}});
  });

  http.Get("/api/sync/changes", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    Library& lib = library_for(state, *user, req);
    std::optional<std::int64_t> from = req.has_param("cursor") ? parse_number(req.get_param_value("cursor")) : 0;
    if (!from || *from > static_cast<std::int64_t>(lib.feed.size())) {
      return reply_error(res, 410, "syncCursorExpired");
    }
    std::size_t start = static_cast<std::size_t>(*from);
    std::size_t end = std::min(lib.feed.size(), start + page_limit(req));
    Json events = Json::array();
    for (std::size_t i = start; i < end; ++i) events.push_back(lib.feed[i]);
    reply_json(res, 200,
               Json{{"events", events}, {"cursor", std::to_string(end)}, {"complete", end == lib.feed.size()}});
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
    Library& lib = library_for(state, *user, req);
    Json results = Json::array();
    for (const auto& op : (*body)["operations"]) {
      if (!op.is_object() || !has_string(op, "operationId")) {
        return reply_error(res, 400, "every operation needs an operationId");
      }
      std::string op_id = op["operationId"];
      auto known = lib.push_results.find(op_id);
      if (known == lib.push_results.end()) known = lib.push_results.emplace(op_id, apply_operation(lib, op)).first;
      results.push_back(known->second);
    }
    reply_json(res, 200, Json{{"results", results}});
  });
}

}  // namespace quillet::test_server
