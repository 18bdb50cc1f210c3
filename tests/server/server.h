#pragma once
// The stand-in server: cpp-httplib on 127.0.0.1 only, speaking the server's
// REST interface under /api/ as the program uses it, plus control routes
// under /__control/ for tests (faults, the request log, files, sign-in codes).
#include "faults.h"
#include "state.h"

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>

namespace quillet::test_server {

class Server {
 public:
  // `log` receives the server's own lines (the sign-in codes among them).
  explicit Server(std::function<void(const std::string&)> log);
  // Binds 127.0.0.1:port (0 picks a free port); returns the port or -1.
  int bind(int port);
  // Serves until stop(); blocks.
  bool serve();
  void stop();

 private:
  void install_routes();
  httplib::Server http_;
  socket_t listen_socket_ = -1;  // set as the HTTP library opens it
  State state_;
  Faults faults_;
};

// Helpers shared by the route files.
void reply_json(httplib::Response& res, int status, const Json& body);
// An answer whose JSON text is already written (with json_text for its parts).
void reply_json_text(httplib::Response& res, int status, std::string body);
// Compact JSON text, invalid UTF-8 replaced.
std::string json_text(const Json& value);
void reply_error(httplib::Response& res, int status, const std::string& message);
// The signed-in user of the request, or nullopt after answering 401 (or 403
// for a workspace header that names no workspace).
std::optional<User> authorize(State& state, const httplib::Request& req, httplib::Response& res);
// The library the request acts for: the user's personal one, or the workspace
// named by "X-Quillet-Workspace" (authorize() has checked its form). Call with
// the state locked.
Library& library_for(State& state, const User& user, const httplib::Request& req);
// The body as JSON, or nullopt after answering 400.
std::optional<Json> json_body(const httplib::Request& req, httplib::Response& res);

// A route that reads a multipart body as it streams in hands its parts (in
// their order) to the request log here; the log keeps them with the request.
void log_parts(Json parts);

void install_auth_routes(httplib::Server& http, State& state);
void install_note_routes(httplib::Server& http, State& state);
// Before the note routes, whose note paths would take "horizon" for an id.
void install_planning_routes(httplib::Server& http, State& state);
void install_note_search_routes(httplib::Server& http, State& state);
void install_sync_routes(httplib::Server& http, State& state);
void install_event_routes(httplib::Server& http, State& state);
void install_catalog_routes(httplib::Server& http, State& state);
void install_meeting_routes(httplib::Server& http, State& state);
void install_capability_routes(httplib::Server& http, State& state);
void install_media_routes(httplib::Server& http, State& state);
void install_control_routes(httplib::Server& http, State& state, Faults& faults);
void install_sync_control_routes(httplib::Server& http, State& state);

// A route that serves a body without any type sets this header; it is removed
// with the "Content-Type" that the HTTP library adds.
inline constexpr const char* kNoContentType = "X-Stand-In-No-Content-Type";

}  // namespace quillet::test_server
