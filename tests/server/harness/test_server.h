#pragma once
// Runs quillet-test-server for a test: starts the program on a free loopback
// port, talks to its control routes, and kills it at the end.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <sys/types.h>

namespace quillet::testing {

class TestServer {
 public:
  TestServer();  // aborts the test program when the server cannot start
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
  // Signs in with an e-mailed code and returns the session token.
  std::string sign_in(const std::string& email);

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const std::string& body = "",
                      const std::string& content_type = "application/json");
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on (a port just bound and released).
int unused_port();

}  // namespace quillet::testing
