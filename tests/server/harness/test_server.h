#pragma once
// Runs quillet-test-server for a test: starts the program on a free loopback
// port, talks to its control routes, and kills it at the end.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <sys/types.h>

namespace quillet::testing {

// How the server answers: as the stand-in itself does, or through a front
// that speaks HTTP/1.0 (close-delimited bodies, one request a connection).
enum class Speaks { Http11, Http10 };

class TestServer {
 public:
  // Aborts the test program when the server cannot start.
  explicit TestServer(Speaks speaks = Speaks::Http11);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;

  // Arms a fault (see the server's Faults for its keys: method, path, count,
  // status, body, contentType, delayMs, drop).
  void add_fault(const nlohmann::json& fault);
  void clear_faults();
  // The requests received so far: {method, path, headers: [[name, value]...], body}.
  nlohmann::json requests();
  void clear_requests();
  void put_file(const std::string& key, const std::string& bytes, std::optional<std::string> content_type);
  // Downloads of that file pause this long before each 64 KiB piece.
  void pace_file(const std::string& key, int delay_ms);
  // Signs in with an e-mailed code and returns the session token.
  std::string sign_in(const std::string& email);
  struct Account {
    std::string token;
    std::string user_id;
  };
  // Signs in and returns the token with the user's id (the token's "sub").
  Account sign_in_as(const std::string& email);

  // The sync protocol's controls (see the server's README for the bodies).
  // {"pageSize", "sync": "on" | "absent" | "upgrade", "keepAliveMs", "opaqueTokens"}.
  void set_settings(const nlohmann::json& settings);
  // {"verdict": "retry" | "error" | "conflict", "error", "operationId", "noteId", "kind", "count"}.
  void add_push_verdict(const nlohmann::json& verdict);
  // Every cursor of that library ({"email"} or {"workspace"}; {} for all) answers 410.
  void expire_cursors(const nlohmann::json& which = nlohmann::json::object());
  // A note written on the server by another device or user: {"email", "workspace"?,
  // "note", "history"?} or {"email", "workspace"?, "purge": id}; returns the change.
  nlohmann::json put_note(const nlohmann::json& write);
  // {"key", "notes", "feed", "floor", "revision"} of a library ("email" or "workspace" given).
  nlohmann::json library(const nlohmann::json& which);
  // {"event", "data"} | {"comment"} | {"cut": true}, optionally for one "email"; returns
  // how many open streams it reached.
  int send_event(const nlohmann::json& event);
  // How many event streams are open.
  int event_streams();

  // Takes the server off the network, as when it goes down: it stops
  // listening (connections are refused) and drops the ones it holds; answers
  // once nothing listens. come_back() listens again on the same port with
  // everything the server remembers, and answers once it serves.
  void go_away();
  void come_back();

  // Any control route: answers its JSON, aborts on a status other than 200.
  nlohmann::json call(const std::string& method, const std::string& path, const std::string& body = "",
                      const std::string& content_type = "application/json");

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on (a port just bound and released).
int unused_port();

}  // namespace quillet::testing
