// quillet-test-server: starts the loopback stand-in server.
#include "http10_front.h"
#include "server.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

const char* const kUsage =
    "usage: quillet-test-server [--port N] [--http10]\n"
    "\n"
    "A stand-in for the Quillet server on 127.0.0.1, for tests and for trying the\n"
    "program locally. It keeps everything in memory and forgets it when it ends.\n"
    "\n"
    "  --port N   listen on port N (default 8787; 0 picks a free port)\n"
    "  --http10   answer as an HTTP/1.0 server does: no length, no chunks, the\n"
    "             body ends when the connection closes, one request a connection\n"
    "             (SIGUSR1 and SIGUSR2 then act on the server behind that front)\n"
    "  --help     show this text\n"
    "\n"
    "It prints \"listening on http://127.0.0.1:PORT\" once it accepts requests.\n"
    "Point the companion at it with QUILLET_BASE_URL=http://127.0.0.1:PORT.\n"
    "Sign-in codes are not mailed: they are printed on standard error.\n"
    "Tests control it under /__control/ (faults, request log, files, codes).\n"
    "SIGUSR1 takes it off the network (it stops listening and drops its\n"
    "connections); SIGUSR2 brings it back on the same port with all it remembers.\n";

// Whether the server is taken off the network by SIGUSR1 and SIGUSR2.
enum class Presence { Up, Away, Back };

// Ends every connection the server holds, as a server that goes down does.
// The HTTP library keeps its accepted sockets to itself, so they are found
// among the process's descriptors: the connected ones are the clients'.
void drop_connections() {
  // Each entry in /proc/self/fd names one of the process's descriptors.
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = readdir(fds)) {
    // "." and ".." read as 0 through atoi and are skipped by the fd > 2 test.
    const int fd = std::atoi(entry->d_name);
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // Only connected sockets have a peer, so listening sockets and files are left alone. Shutdown
    // ends the connection but leaves the descriptor for its owner to close.
    if (fd > 2 && fd != dirfd(fds) && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
      shutdown(fd, SHUT_RDWR);
  }
  closedir(fds);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  bool http10 = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A trailing --port with no value falls through to the unknown-argument error.
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      // end must reach the end of the text, so "80x" is refused, as is anything outside 0 to
      // 65535.
      if (*end != '\0' || p < 0 || p > 65535) {
        std::fprintf(stderr, "quillet-test-server: invalid port: %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(p);
      continue;
    }
    if (arg == "--http10") {
      http10 = true;
      continue;
    }
    std::fprintf(stderr, "quillet-test-server: unknown argument: %s\n\n%s", arg.c_str(), kUsage);
    return 2;
  }

  // Blocked before any thread starts, so that only the waiting thread below takes them.
  sigset_t presence_signals;
  sigemptyset(&presence_signals);
  sigaddset(&presence_signals, SIGUSR1);
  sigaddset(&presence_signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &presence_signals, nullptr);

  quillet::test_server::Server server([](const std::string& line) {
    std::fprintf(stderr, "quillet-test-server: %s\n", line.c_str());
  });
  // Behind an HTTP/1.0 front the server itself listens on a free port of its own.
  int bound = server.bind(http10 ? 0 : port);
  if (bound < 0) {
    std::fprintf(stderr, "quillet-test-server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  int public_port = bound;
  quillet::test_server::Http10Front front;
  if (http10) {
    public_port = front.bind(port);
    if (public_port < 0) {
      std::fprintf(stderr, "quillet-test-server: cannot listen on 127.0.0.1:%d\n", port);
      return 1;
    }
    // The front forwards each request to the server's own port, bound.
    std::thread([&front, bound] { front.serve(bound); }).detach();
  }

  std::mutex presence_lock;
  std::condition_variable presence_changed;
  // Up: serving. Away: stopped by SIGUSR1. Back: SIGUSR2 has arrived and the main loop should
  // listen again.
  Presence presence = Presence::Up;
  std::thread([&] {
    for (;;) {
      int signal = 0;
      // sigwait takes the blocked signals on this ordinary thread, so it may lock and call into
      // the server, which a signal handler could not.
      if (sigwait(&presence_signals, &signal) != 0) continue;
      std::lock_guard lock(presence_lock);
      // A signal that does not fit the state is ignored: SIGUSR1 while away or back, SIGUSR2 while
      // up.
      if (signal == SIGUSR1 && presence == Presence::Up) {
        presence = Presence::Away;
        server.stop();  // returns once nothing listens
        // Connections are dropped only after the listener is gone, so no new one slips in.
        drop_connections();
      } else if (signal == SIGUSR2 && presence == Presence::Away) {
        presence = Presence::Back;
        presence_changed.notify_all();
      }
    }
  }).detach();

  std::printf("listening on http://127.0.0.1:%d\n", public_port);
  std::fflush(stdout);
  for (;;) {
    // serve returns when the server stops. presence then tells a SIGUSR1 stop, which waits and
    // listens again, from an ordinary end, which exits.
    const bool served = server.serve();
    std::unique_lock lock(presence_lock);
    if (presence == Presence::Up) return served ? 0 : 1;
    presence_changed.wait(lock, [&] { return presence == Presence::Back; });
    // Rebinds the port first bound, so clients and the front reach the server at the same address
    // as before.
    if (server.bind(bound) < 0) {
      std::fprintf(stderr, "quillet-test-server: cannot listen again on 127.0.0.1:%d\n", bound);
      return 1;
    }
    presence = Presence::Up;
  }
}
