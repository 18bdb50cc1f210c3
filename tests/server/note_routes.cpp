// Notes (read, create, edit, patch of their data) and media files. Every
// change bumps the note's server version and enters the library's change feed.
#include "server.h"

namespace quillet::test_server {
namespace {

// The live note of that id in the request's library, or nullptr after 404.
Json* find_note(Library& lib, const std::string& id, httplib::Response& res) {
  auto it = lib.notes.find(id);
  if (it == lib.notes.end() || it->second.contains("deletedAt")) {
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
    Json note = make_note(*input);
    lib.notes[note["id"]] = note;
    record_change(lib, note["id"], &note);
    reply_json(res, 200, note);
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
    if (input->contains("baseVersion") && (*input)["baseVersion"] != (*note)["version"]) {
      return reply_json(res, 409, Json{{"note", *note}});
    }
    copy_editable(*input, *note);
    touch_note(*note);
    record_change(lib, (*note)["id"], note);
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
    Json data = note->contains("data") && (*note)["data"].is_object() ? (*note)["data"] : Json::object();
    for (auto& [key, value] : (*body)["patch"].items()) {
      if (value.is_null()) {
        data.erase(key);
      } else {
        data[key] = value;
      }
    }
    (*note)["data"] = data;
    touch_note(*note);
    record_change(lib, (*note)["id"], note);
    reply_json(res, 200, *note);
  });

  http.Get(R"(/api/files/(.+))", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    auto it = state.files.find(req.matches[1]);
    if (it == state.files.end()) return reply_error(res, 404, "not found");
    res.status = 200;
    res.body = it->second.bytes;
    if (it->second.content_type) res.set_header("Content-Type", *it->second.content_type);
  });
}

}  // namespace quillet::test_server
