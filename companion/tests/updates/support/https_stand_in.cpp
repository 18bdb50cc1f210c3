#include "https_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillet::test {
namespace {

// Output is discarded; any non-zero exit status throws with the command text, so a failed step
// stops the test setup.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test certificate step failed: " + command);
  }
}

// Single quotes keep a temporary path with spaces as one shell argument.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

TestAuthority::TestAuthority() {
  // A P-256 key written without a passphrase, used by both requests that make a key.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The authority's certificate may sign others (CA:TRUE and keyCertSign) and lasts two days.
  run("openssl req -x509" + ec + " -keyout " + quoted(dir_.file("ca.key")) + " -out " + quoted(ca_file()) +
      " -days 2 -subj '/CN=Quillet test authority'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req" + ec + " -keyout " + quoted(server_key()) + " -out " + quoted(dir_.file("server.csr")) +
      " -subj '/CN=127.0.0.1'");
  std::ofstream(dir_.file("server.ext")) << "subjectAltName=IP:127.0.0.1\n"
                                            "basicConstraints=critical,CA:FALSE\n"
                                            "keyUsage=critical,digitalSignature\n"
                                            "extendedKeyUsage=serverAuth\n";
  // -CAcreateserial writes a serial file next to the CA certificate, inside the same temporary
  // folder.
  run("openssl x509 -req -in " + quoted(dir_.file("server.csr")) + " -CA " + quoted(ca_file()) + " -CAkey " +
      quoted(dir_.file("ca.key")) + " -CAcreateserial -days 2 -extfile " + quoted(dir_.file("server.ext")) +
      " -out " + quoted(server_certificate()));
}

LoopbackServer::LoopbackServer(const TestAuthority& authority)
    : server_(std::make_unique<httplib::SSLServer>(authority.server_certificate().c_str(),
                                                   authority.server_key().c_str())),
      https_(true) {
  // is_valid is false when the certificate or key could not be loaded, so the constructor throws
  // instead of leaving a server that cannot serve.
  if (!server_->is_valid()) throw std::runtime_error("the https stand-in could not load its certificate");
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), https_(false) {}

void LoopbackServer::start() {
  // Returning Unhandled lets each request go on to its route after being counted, so hits includes
  // requests that end in 404.
  server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    ++hits_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The system picks a free port; a result of zero or less means the bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the stand-in cannot listen on loopback");
  // listen_after_bind blocks until stop, so it runs on its own thread; start returns once the loop
  // runs or after ten seconds, whichever is first.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket listens already; wait until the loop serves it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackServer::~LoopbackServer() {
  // stop makes listen_after_bind return, so the join that follows cannot block for ever; when
  // start never ran the thread is not joinable and the join is skipped.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::origin() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Binding port 0 on loopback lets the system choose a free port, read back with getsockname; if
// the socket, bind or lookup fails the result is 0.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);  // bound but never listening: connections are refused
  return port;
}

}  // namespace quillet::test
