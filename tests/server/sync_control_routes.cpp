// Control routes for the sync protocol and the event stream: settings (page
// size, the sync interface taken away, the keep-alive period), verdicts armed
// on pushed operations, expired cursors, server-side note writes by any user,
// a library's state, catalogues, events sent on the open streams, and revoked
// tokens. The README of this folder lists them with their bodies.
#include "server.h"

namespace quillet::test_server {
namespace {

// The user of that address, signed up when new.
const User& user_for(State& state, const std::string& email) {
  return state.users_by_email.try_emplace(email, User{random_hex(24), email}).first->second;
}

// The library that a control body names: "workspace" (an id), else the
// personal library of "email". Nullptr after a 400.
Library* library_named(State& state, const Json& body, httplib::Response& res) {
  std::string workspace = body.is_object() && body.contains("workspace") && body["workspace"].is_string()
                              ? body["workspace"].get<std::string>()
                              : "";
  if (!workspace.empty()) {
    if (!is_server_id(workspace)) return reply_error(res, 400, "a workspace id is 24 hexadecimal digits"), nullptr;
    return &state.libraries.workspace(workspace);
  }
  if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
    return reply_error(res, 400, "\"email\" or \"workspace\" is required"), nullptr;
  }
  return &state.libraries.personal(user_for(state, body["email"]).id);
}

Json query_body(const httplib::Request& req) {
  Json body = Json::object();
  for (const char* key : {"email", "workspace"}) {
    if (req.has_param(key)) body[key] = req.get_param_value(key);
  }
  return body;
}

void reply_ok(httplib::Response& res) { reply_json(res, 200, Json::object()); }

// Writes a note as its author's other device would push it, keeping the
// "deletedAt" it gives; returns the change.
Json write_note(State& state, Library& lib, const User& author, const Json& given, const Json& history) {
  std::string id = given.contains("id") && given["id"].is_string() ? given["id"].get<std::string>() : random_hex(24);
  auto held = lib.notes.find(id);
  Json note = take_pushed(given, held == lib.notes.end() ? nullptr : &held->second, author.id);
  note["id"] = id;
  if (given.contains("deletedAt")) {
    if (is_rfc3339(given["deletedAt"])) {
      note["deletedAt"] = given["deletedAt"];
    } else {
      note.erase("deletedAt");
    }
  }
  Json& stored = lib.notes[id] = std::move(note);
  return state.libraries.record_change(lib, state.events, id, &stored, std::nullopt, history);
}

void install_settings_routes(httplib::Server& http, State& state) {
  http.Post("/__control/settings", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    std::lock_guard lock(state.mutex);
    Settings next = state.settings;
    if (body->contains("pageSize")) {
      if (!(*body)["pageSize"].is_number_unsigned() || (*body)["pageSize"] == 0) {
        return reply_error(res, 400, "\"pageSize\" is a positive integer");
      }
      next.page_size = (*body)["pageSize"];
    }
    if (body->contains("sync")) {
      const Json& sync = (*body)["sync"];
      if (sync != "on" && sync != "absent" && sync != "upgrade") {
        return reply_error(res, 400, "\"sync\" is \"on\", \"absent\" or \"upgrade\"");
      }
      next.sync = sync;
    }
    if (body->contains("keepAliveMs")) {
      if (!(*body)["keepAliveMs"].is_number_unsigned() || (*body)["keepAliveMs"] == 0) {
        return reply_error(res, 400, "\"keepAliveMs\" is a positive integer");
      }
      next.keep_alive_ms = (*body)["keepAliveMs"];
    }
    if (body->contains("opaqueTokens")) {
      if (!(*body)["opaqueTokens"].is_boolean()) return reply_error(res, 400, "\"opaqueTokens\" is true or false");
      next.opaque_tokens = (*body)["opaqueTokens"];
    }
    state.settings = next;
    reply_json(res, 200, Json{{"pageSize", next.page_size}, {"sync", next.sync}, {"keepAliveMs", next.keep_alive_ms},
                              {"opaqueTokens", next.opaque_tokens}});
  });
}

void install_push_routes(httplib::Server& http, State& state) {
  http.Post("/__control/push-verdicts", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    Json list = body->is_array() ? *body : Json::array({*body});
    for (const auto& v : list) {
      const Json kind = v.is_object() ? v.value("verdict", Json()) : Json();
      if (kind != "retry" && kind != "error" && kind != "conflict") {
        return reply_error(res, 400, "a verdict is \"retry\", \"error\" or \"conflict\"");
      }
    }
    std::lock_guard lock(state.mutex);
    for (const auto& v : list) state.push_verdicts.push_back(v);
    reply_ok(res);
  });
  http.Delete("/__control/push-verdicts", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    state.push_verdicts.clear();
    reply_ok(res);
  });

  // Forgets the feed of one library (or of all): every cursor taken before
  // now answers 410, as after the real server compacts its change log.
  http.Post("/__control/expire-cursors", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = req.body.empty() ? std::optional<Json>(Json::object()) : json_body(req, res);
    if (!body) return;
    std::lock_guard lock(state.mutex);
    std::int64_t now = state.libraries.revision + 1;
    if (body->is_object() && (body->contains("email") || body->contains("workspace"))) {
      Library* lib = library_named(state, *body, res);
      if (!lib) return;
      lib->floor = now;
    } else {
      for (auto& [key, lib] : state.libraries.by_key) lib.floor = now;
    }
    // The next revision is issued past the floor, so new changes still flow.
    state.libraries.revision = now;
    reply_json(res, 200, Json{{"revision", now}});
  });
}

void install_note_control_routes(httplib::Server& http, State& state) {
  // Notes written on the server by any user (signed up when new): another
  // device, or a colleague in a shared workspace. A note is taken as given,
  // "deletedAt" and "partial" included; "history" travels with its change.
  http.Post("/__control/notes", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !body->contains("email") || !(*body)["email"].is_string()) {
      return reply_error(res, 400, "\"email\" (the author) is required");
    }
    std::lock_guard lock(state.mutex);
    const User& author = user_for(state, (*body)["email"]);
    Library* lib = library_named(state, *body, res);
    if (!lib) return;
    const Json history = body->value("history", Json::array());
    if (body->contains("purge")) {
      std::string id = (*body)["purge"];
      if (!lib->notes.erase(id)) return reply_error(res, 404, "not found");
      return reply_json(res, 200, state.libraries.record_change(*lib, state.events, id, nullptr, std::nullopt, history));
    }
    // {"notes": [...]} seeds many at once and answers how many.
    bool many = body->contains("notes") && (*body)["notes"].is_array();
    const Json list = many ? (*body)["notes"] : Json::array({body->value("note", Json())});
    Json change;
    for (const auto& given : list) {
      if (!given.is_object()) return reply_error(res, 400, "a note is an object");
      change = write_note(state, *lib, author, given, many ? Json::array() : history);
    }
    reply_json(res, 200, many ? Json{{"written", list.size()}} : change);
  });

  // What the server holds for one library: ?email= (personal) or ?workspace=.
  http.Get("/__control/library", [&state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    Library* lib = library_named(state, query_body(req), res);
    if (!lib) return;
    Json notes = Json::array();
    for (const auto& [id, note] : lib->notes) notes.push_back(note);
    reply_json(res, 200,
               Json{{"key", lib->key}, {"notes", notes}, {"feed", lib->feed}, {"floor", lib->floor},
                    {"revision", state.libraries.revision}});
  });
}

void install_catalog_control_routes(httplib::Server& http, State& state) {
  // {"plugins": [...], "userPlugins": [...], "topics": [...], "schemas": [PluginRevision...]};
  // each key given replaces that list.
  http.Put("/__control/catalogs", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object()) return reply_error(res, 400, "an object is required");
    std::lock_guard lock(state.mutex);
    for (const char* key : {"plugins", "userPlugins", "topics"}) {
      if (body->contains(key)) state.catalogs[key] = (*body)[key];
    }
    if (body->contains("schemas")) {
      Json schemas = Json::object();
      for (const auto& s : (*body)["schemas"]) {
        Json revision = s.contains("revision") ? s["revision"] : s.value("rev", Json(0));
        schemas[s.value("pluginId", "") + ":" + revision.dump()] = s;
      }
      state.catalogs["schemas"] = schemas;
    }
    reply_ok(res);
  });
}

void install_stream_control_routes(httplib::Server& http, State& state) {
  // {"event": name, "data": JSON or text} queues an event; {"comment": text} a
  // comment line; {"cut": true} ends the streams. "email" limits it to one
  // user's streams. Answers how many streams it reached.
  http.Post("/__control/events", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object()) return reply_error(res, 400, "an object is required");
    std::lock_guard lock(state.mutex);
    std::string user_id;
    if (body->contains("email")) user_id = user_for(state, (*body)["email"]).id;
    std::size_t reached = 0;
    if (body->value("cut", false)) {
      reached = state.events.cut(user_id);
    } else if (body->contains("comment")) {
      reached = state.events.broadcast(": " + body->value("comment", "") + "\n\n", user_id);
    } else if (body->contains("event") && (*body)["event"].is_string()) {
      const Json data = body->value("data", Json::object());
      reached = state.events.broadcast(event_block((*body)["event"], data.is_string() ? data.get<std::string>() : data.dump()),
                                       user_id);
    } else {
      return reply_error(res, 400, "\"event\", \"comment\" or \"cut\" is required");
    }
    reply_json(res, 200, Json{{"streams", reached}});
  });
  http.Get("/__control/events", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    reply_json(res, 200, state.events.describe());
  });

  // Every token of that user answers 401 from now on; its streams end.
  http.Post("/__control/revoke", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !body->contains("email") || !(*body)["email"].is_string()) {
      return reply_error(res, 400, "\"email\" is required");
    }
    std::lock_guard lock(state.mutex);
    std::string email = (*body)["email"];
    std::erase_if(state.tokens, [&](const auto& entry) { return entry.second == email; });
    if (auto u = state.users_by_email.find(email); u != state.users_by_email.end()) state.events.cut(u->second.id);
    reply_ok(res);
  });
}

}  // namespace

void install_sync_control_routes(httplib::Server& http, State& state) {
  install_settings_routes(http, state);
  install_push_routes(http, state);
  install_note_control_routes(http, state);
  install_catalog_control_routes(http, state);
  install_stream_control_routes(http, state);
}

}  // namespace quillet::test_server
