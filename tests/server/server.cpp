#include "server.h"

#include <sys/socket.h>

#include <thread>

namespace quillet::test_server {
namespace {

// Set by a "dropAfter" fault for the request that this thread is serving.
thread_local bool answer_lost = false;

}  // namespace

namespace {
// The parts of the request being handled on this thread (the handler and the
// log step of one request run on the same thread).
thread_local std::optional<Json> streamed_parts;
}  // namespace

void log_parts(Json parts) { streamed_parts = std::move(parts); }

void reply_json(httplib::Response& res, int status, const Json& body) { reply_json_text(res, status, json_text(body)); }

void reply_json_text(httplib::Response& res, int status, std::string body) {
  res.status = status;
  // The charset parameter also keeps cpp-httplib from compressing the answer:
  // it would use brotli at its slowest setting (meant for static files), which
  // costs far more than a production server spends and than the client does.
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, Json{{"error", message}});
}

std::optional<User> authorize(State& state, const httplib::Request& req, httplib::Response& res) {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  std::lock_guard lock(state.mutex);
  if (auth.compare(0, prefix.size(), prefix) == 0) {
    auto t = state.tokens.find(auth.substr(prefix.size()));
    if (t != state.tokens.end()) {
      std::string workspace = req.get_header_value("X-Quillet-Workspace");
      if (!workspace.empty() && !is_server_id(workspace)) {
        reply_error(res, 403, "no such workspace");
        return std::nullopt;
      }
      return state.users_by_email.at(t->second);
    }
  }
  reply_error(res, 401, "unauthorized");
  return std::nullopt;
}

Library& library_for(State& state, const User& user, const httplib::Request& req) {
  std::string workspace = req.get_header_value("X-Quillet-Workspace");
  return workspace.empty() ? state.libraries.personal(user.id) : state.libraries.workspace(workspace);
}

std::optional<Json> json_body(const httplib::Request& req, httplib::Response& res) {
  try {
    return Json::parse(req.body);
  } catch (const Json::exception&) {
    reply_error(res, 400, "the body is not JSON");
    return std::nullopt;
  }
}

Server::Server(std::function<void(const std::string&)> log) {
  state_.log = std::move(log);
  // Tests open hundreds of connections at once, and each holds a thread while
  // it is kept alive. Idle connections stay open long enough that a client
  // rarely reuses one just as the server closes it.
  http_.new_task_queue = [] { return new httplib::ThreadPool(256); };
  http_.set_keep_alive_timeout(10);
  http_.set_keep_alive_max_count(1000);
  // An answer goes out as a head and a body in two writes; with Nagle's rule
  // the body would wait for the client's delayed acknowledgement of the head
  // (about 40 ms on every small answer).
  http_.set_tcp_nodelay(true);
  // Remember the listening socket, to raise its backlog once bound.
  http_.set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_socket_ = sock;
  });
  install_routes();
}

int Server::bind(int port) {
  int bound = port == 0 ? http_.bind_to_any_port("127.0.0.1")
                        : (http_.bind_to_port("127.0.0.1", port) ? port : -1);
  // The HTTP library listens with a backlog of 5. Tests open hundreds of
  // connections at once; beyond the backlog the kernel drops them, and they
  // hang until the client gives up. Listening again on the socket raises it.
  if (bound > 0) ::listen(listen_socket_, 1024);
  return bound;
}

bool Server::serve() { return http_.listen_after_bind(); }

void Server::stop() {
  {
    std::lock_guard lock(state_.mutex);
    state_.events.stop_all();
  }
  http_.stop();
}

void Server::install_routes() {
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    answer_lost = false;
    if (req.path.rfind("/__control/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    auto fault = faults_.take(req.method, req.path);
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;
    if (fault->drop_after) {
      if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      answer_lost = true;
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (!Faults::answer(*fault, res)) return httplib::Server::HandlerResponse::Unhandled;
    // The request's body is left unread, so the connection cannot carry another request.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Logged just before the answer is written, so a client that got its answer
  // finds its request in the log. (A faulted request's body is not read.)
  http_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/__control/", 0) == 0) return;
    // The HTTP library gives every body a type; a route that has none to give says so.
    if (res.has_header(kNoContentType)) {
      res.headers.erase(kNoContentType);
      res.headers.erase("Content-Type");
    }
    if (answer_lost) {
      // The route has done its work; the head goes out, the body never does.
      answer_lost = false;
      res.body.clear();
      res.headers.erase("Content-Type");
      res.set_content_provider(1024, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
    Json headers = Json::array();
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      headers.push_back(Json::array({name, value}));
    }
    std::string target = req.target.empty() ? req.path : req.target;
    Json entry{{"method", req.method}, {"path", target}, {"headers", headers}, {"body", req.body}};
    // cpp-httplib takes multipart bodies apart (keeping them by name, so
    // their order is lost); log the parts.
    if (!req.files.empty()) {
      entry["parts"] = Json::array();
      for (const auto& [name, file] : req.files) {
        entry["parts"].push_back(Json{{"name", file.name}, {"fileName", file.filename},
                                      {"contentType", file.content_type}, {"content", file.content}});
      }
    }
    if (streamed_parts) entry["parts"] = *std::exchange(streamed_parts, std::nullopt);
    std::lock_guard lock(state_.mutex);
    state_.requests.push_back(std::move(entry));
  });
  http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    reply_error(res, 500, "internal error");
  });
  install_auth_routes(http_, state_);
  install_planning_routes(http_, state_);
  install_note_routes(http_, state_);
  install_note_search_routes(http_, state_);
  install_sync_routes(http_, state_);
  install_event_routes(http_, state_);
  install_catalog_routes(http_, state_);
  install_meeting_routes(http_, state_);
  install_capability_routes(http_, state_);
  install_media_routes(http_, state_);
  install_control_routes(http_, state_, faults_);
  install_sync_control_routes(http_, state_);
}

}  // namespace quillet::test_server
