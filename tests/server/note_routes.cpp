// Notes (read, create, edit, trash, patch of their data). Every
// change bumps the note's server version and enters the library's change feed.
// Trashed notes are notes like any other here: served with their "deletedAt".
#include "server.h"

namespace quillet::test_server {
namespace {

// The note of that id in the request's library, or nullptr after 404.
Json* find_note(Library& lib, const std::string& id, httplib::Response& res) {
  // On null the 404 is already written, so callers just return. The pointer points into lib.notes
  // and is used under the caller's lock.
  auto it = lib.notes.find(id);
  if (it == lib.notes.end()) {
    reply_error(res, 404, "not found");
    return nullptr;
  }
  return &it->second;
}

}  // namespace

void install_note_routes(httplib::Server& http, State& state) {
  http.Get(R"(/api/notes/([^/]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    // Trashed notes are served too, since nothing here looks at "deletedAt".
    if (Json* note = find_note(library_for(state, *user, req), req.matches[1], res)) reply_json(res, 200, *note);
  });

  http.Post("/api/notes", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto input = json_body(req, res);
    if (!input) return;
    if (!input->is_object()) return reply_error(res, 400, "a note input object is required");
    std::lock_guard lock(state.mutex);
    Library& lib = library_for(state, *user, req);
    Json note = new_note(user->id);
    apply_input(*input, note, true);
    // The id is read after apply_input, so the key is whatever id the note holds by then.
    std::string id = note["id"];
    // An existing note under the same id is replaced; stored is the map's copy, used for the
    // change feed and the answer.
    Json& stored = lib.notes[id] = std::move(note);
    state.libraries.record_change(lib, state.events, id, &stored);
    reply_json(res, 200, stored);
  });

  http.Patch(R"(/api/notes/([^/]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto input = json_body(req, res);
    if (!input) return;
    if (!input->is_object()) return reply_error(res, 400, "a note input object is required");
    std::lock_guard lock(state.mutex);
    Library& lib = library_for(state, *user, req);
    Json* note = find_note(lib, req.matches[1], res);
    if (!note) return;
    // Without "baseVersion" no check is made. With it, the values must compare equal as JSON:
    // version 3 against baseVersion 2 answers 409 with the current note and changes nothing.
    if (input->contains("baseVersion") && (*input)["baseVersion"] != (*note)["version"]) {
      return reply_json(res, 409, Json{{"note", *note}});
    }
    apply_input(*input, *note, false);
    state.libraries.record_change(lib, state.events, req.matches[1], note);
    reply_json(res, 200, *note);
  });

  // Moves the note to the trash; a trashed note stays trashed, unchanged.
  http.Delete(R"(/api/notes/([^/]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    Library& lib = library_for(state, *user, req);
    Json* note = find_note(lib, req.matches[1], res);
    if (!note) return;
    // A note counts as outside the trash when "deletedAt" is missing or null. Its version goes up
    // by one: 4 becomes 5, and a missing version becomes 1.
    if (!note->contains("deletedAt") || (*note)["deletedAt"].is_null()) {
      const std::string now = now_rfc3339();
      (*note)["deletedAt"] = now;
      (*note)["updatedAt"] = now;
      (*note)["version"] = note->value("version", 0) + 1;
      // Recorded only when the note changed, so a repeated DELETE adds nothing to the change feed.
      state.libraries.record_change(lib, state.events, req.matches[1], note);
    }
    reply_json(res, 200, *note);
  });

  http.Patch(R"(/api/notes/([^/]+)/data)", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["patch"].is_object()) {
      return reply_error(res, 400, "{\"patch\": object} is required");
    }
    std::lock_guard lock(state.mutex);
    Library& lib = library_for(state, *user, req);
    Json* note = find_note(lib, req.matches[1], res);
    if (!note) return;
    // Missing or non-object data (a string, say) starts over as an empty object.
    Json data = note->contains("data") && (*note)["data"].is_object() ? (*note)["data"] : Json::object();
    // Top-level merge: null removes a key, anything else replaces the key's whole value. Data
    // {"a":1,"b":2} with patch {"a":null,"c":3} becomes {"b":2,"c":3}; removing an absent key does
    // nothing.
    for (auto& [key, value] : (*body)["patch"].items()) {
      if (value.is_null()) {
        data.erase(key);
      } else {
        data[key] = value;
      }
    }
    (*note)["data"] = data;
    // An empty input runs apply_input as for an edit that sets no field, before the change is
    // recorded.
    apply_input(Json::object(), *note, false);
    state.libraries.record_change(lib, state.events, req.matches[1], note);
    reply_json(res, 200, *note);
  });
}

}  // namespace quillet::test_server
