// Control routes for tests: arm faults, read or clear the request log, put
// files, read the last sign-in code, forget everything.
#include "server.h"

namespace quillet::test_server {

void install_control_routes(httplib::Server& http, State& state, Faults& faults) {
  http.Post("/__control/faults", [&faults](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    Json list = body->is_array() ? *body : Json::array({*body});
    std::vector<Fault> parsed;
    for (const auto& item : list) {
      auto fault = Faults::from_json(item);
      if (!fault) return reply_error(res, 400, "a fault needs at least a \"path\"");
      parsed.push_back(*fault);
    }
    for (auto& f : parsed) faults.add(std::move(f));
    reply_json(res, 200, Json::object());
  });
  http.Post("/__control/faults/seed", [&faults](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["seed"].is_number_unsigned()) return reply_error(res, 400, "{\"seed\": n} is required");
    faults.seed((*body)["seed"]);
    reply_json(res, 200, Json::object());
  });
  http.Delete("/__control/faults", [&faults](const httplib::Request&, httplib::Response& res) {
    faults.clear();
    reply_json(res, 200, Json::object());
  });

  http.Get("/__control/requests", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    reply_json(res, 200, Json(state.requests));
  });
  http.Delete("/__control/requests", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    state.requests.clear();
    reply_json(res, 200, Json::object());
  });

  // The stored content type comes from "X-Stored-Content-Type"; without it the
  // file is served without a "Content-Type".
  http.Put(R"(/__control/files/(.+))", [&state](const httplib::Request& req, httplib::Response& res) {
    StoredFile file{req.body, std::nullopt};
    if (req.has_header("X-Stored-Content-Type")) file.content_type = req.get_header_value("X-Stored-Content-Type");
    std::lock_guard lock(state.mutex);
    state.files[req.matches[1]] = std::move(file);
    reply_json(res, 200, Json::object());
  });

  http.Get("/__control/code", [&state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    auto it = state.codes.find(req.get_param_value("email"));
    if (it == state.codes.end()) return reply_error(res, 404, "no code for that address");
    reply_json(res, 200, Json{{"code", it->second.code}});
  });

  http.Post("/__control/reset", [&state, &faults](const httplib::Request&, httplib::Response& res) {
    faults.clear();
    std::lock_guard lock(state.mutex);
    state.reset();
    reply_json(res, 200, Json::object());
  });
}

}  // namespace quillet::test_server
