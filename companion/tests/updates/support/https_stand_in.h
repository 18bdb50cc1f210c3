#pragma once
// A loopback https server for the update tests, with a certificate authority
// of its own made at test time by the `openssl` command: the server's
// certificate names 127.0.0.1 and is signed by that authority, whose
// certificate file the client under test is told to trust. Also a plain http
// server, to show that nothing is ever sent there.
#include "temp_dir.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace quillet::test {

class TestAuthority {
 public:
  TestAuthority();
  // The authority's certificate (PEM), to trust.
  std::string ca_file() const { return dir_.file("ca.pem"); }
  std::string server_certificate() const { return dir_.file("server.pem"); }
  std::string server_key() const { return dir_.file("server.key"); }

 private:
  TempDir dir_;
};

// Serves the routes set on server() before start(); stops when destroyed.
class LoopbackServer {
 public:
  // An https server with the authority's certificate.
  explicit LoopbackServer(const TestAuthority& authority);
  // A plain http server.
  LoopbackServer();
  ~LoopbackServer();

  httplib::Server& server() { return *server_; }
  void start();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" or "http://127.0.0.1:<port>".
  std::string origin() const;
  // How many requests arrived, on any route.
  int hits() const { return hits_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  bool https_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::thread thread_;
};

// A loopback port that nothing listens on.
int closed_port();

}  // namespace quillet::test
