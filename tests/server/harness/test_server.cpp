#include "test_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quillet::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "test server: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TestServer::TestServer(Speaks speaks) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  const char* program = QUILLET_TEST_SERVER_PROGRAM;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("--port"), const_cast<char*>("0"),
                  speaks == Speaks::Http10 ? const_cast<char*>("--http10") : nullptr, nullptr};
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // The server ends with the test program, even when that one aborts.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    execv(program, argv);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.rfind("listening on http://127.0.0.1:", 0) != 0 || colon == std::string::npos) {
    fail("unexpected first line: " + line);
  }
  port_ = std::atoi(line.c_str() + colon + 1);
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string TestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json TestServer::call(const std::string& method, const std::string& path, const std::string& body,
                                const std::string& content_type) {
  httplib::Client client("127.0.0.1", port_);
  httplib::Result r = method == "GET"      ? client.Get(path.c_str())
                      : method == "DELETE" ? client.Delete(path.c_str())
                      : method == "PUT"    ? client.Put(path.c_str(), body, content_type.c_str())
                                           : client.Post(path.c_str(), body, content_type.c_str());
  if (!r) fail("control call failed: " + method + " " + path + ": " + httplib::to_string(r.error()));
  if (r->status != 200) fail("control call " + path + " answered " + std::to_string(r->status) + ": " + r->body);
  return nlohmann::json::parse(r->body);
}

void TestServer::add_fault(const nlohmann::json& fault) { call("POST", "/__control/faults", fault.dump()); }
void TestServer::clear_faults() { call("DELETE", "/__control/faults"); }
nlohmann::json TestServer::requests() { return call("GET", "/__control/requests"); }
void TestServer::clear_requests() { call("DELETE", "/__control/requests"); }

void TestServer::put_file(const std::string& key, const std::string& bytes, std::optional<std::string> content_type) {
  httplib::Client client("127.0.0.1", port_);
  httplib::Headers headers;
  if (content_type) headers.emplace("X-Stored-Content-Type", *content_type);
  auto r = client.Put(("/__control/files/" + key).c_str(), headers, bytes, "application/octet-stream");
  if (!r || r->status != 200) fail("cannot store file " + key);
}

void TestServer::pace_file(const std::string& key, int delay_ms) {
  call("POST", "/__control/file-pace", nlohmann::json{{"key", key}, {"delayMs", delay_ms}}.dump());
}

std::string TestServer::sign_in(const std::string& email) { return sign_in_as(email).token; }

TestServer::Account TestServer::sign_in_as(const std::string& email) {
  call("POST", "/api/auth/otp/request", nlohmann::json{{"email", email}}.dump());
  std::string code = call("GET", "/__control/code?email=" + email)["code"];
  auto answer = call("POST", "/api/auth/otp/verify", nlohmann::json{{"email", email}, {"code", code}}.dump());
  clear_requests();
  return Account{answer["token"], answer["user"]["id"]};
}

void TestServer::set_settings(const nlohmann::json& settings) { call("POST", "/__control/settings", settings.dump()); }
void TestServer::add_push_verdict(const nlohmann::json& verdict) {
  call("POST", "/__control/push-verdicts", verdict.dump());
}
void TestServer::expire_cursors(const nlohmann::json& which) {
  call("POST", "/__control/expire-cursors", which.dump());
}
nlohmann::json TestServer::put_note(const nlohmann::json& write) { return call("POST", "/__control/notes", write.dump()); }

nlohmann::json TestServer::library(const nlohmann::json& which) {
  httplib::Params params;
  for (const char* key : {"email", "workspace"}) {
    if (which.contains(key)) params.emplace(key, which[key].get<std::string>());
  }
  return call("GET", httplib::append_query_params("/__control/library", params));
}

int TestServer::send_event(const nlohmann::json& event) {
  return call("POST", "/__control/events", event.dump())["streams"];
}
int TestServer::event_streams() { return call("GET", "/__control/events")["streams"]; }

namespace {

bool accepts_connections(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return connected;
}

// Polls `done` every 20 ms for up to 10 s.
bool within_seconds(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

void TestServer::go_away() {
  kill(pid_, SIGUSR1);
  if (!within_seconds([&] { return !accepts_connections(port_); })) fail("the server still listens");
}

void TestServer::come_back() {
  kill(pid_, SIGUSR2);
  const bool serves = within_seconds([&] {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(1));
    auto r = client.Get("/__control/events");
    return r && r->status == 200;
  });
  if (!serves) fail("the server did not come back");
}

int unused_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("cannot find a free port");
  }
  close(s);
  return ntohs(addr.sin_port);
}

}  // namespace quillet::testing
