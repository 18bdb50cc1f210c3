// Catalogues the sync reads besides the notes: the built-in plugins, the
// user's plugins with their schemas by revision, and the topics. Tests set
// them with PUT /__control/catalogs; until then the lists are empty.
#include "server.h"

namespace quillet::test_server {
namespace {

void serve_list(State& state, const char* key, const httplib::Request& req, httplib::Response& res) {
  auto user = authorize(state, req, res);
  if (!user) return;
  std::lock_guard lock(state.mutex);
  reply_json(res, 200, state.catalogs.contains(key) ? state.catalogs[key] : Json::array());
}

}  // namespace

void install_catalog_routes(httplib::Server& http, State& state) {
  http.Get("/api/plugins", [&state](const httplib::Request& req, httplib::Response& res) {
    serve_list(state, "plugins", req, res);
  });
  http.Get("/api/user-plugins", [&state](const httplib::Request& req, httplib::Response& res) {
    serve_list(state, "userPlugins", req, res);
  });
  http.Get("/api/topics", [&state](const httplib::Request& req, httplib::Response& res) {
    serve_list(state, "topics", req, res);
  });
  // A schema is one revision of a user plugin, kept under "<plugin id>:<revision>".
  http.Get(R"(/api/user-plugins/schemas/([^/]+)/([^/]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    std::string key = std::string(req.matches[1]) + ":" + std::string(req.matches[2]);
    const Json& schemas = state.catalogs.contains("schemas") ? state.catalogs["schemas"] : Json::object();
    if (!schemas.contains(key)) return reply_error(res, 404, "not found");
    reply_json(res, 200, schemas[key]);
  });
}

}  // namespace quillet::test_server
