// quillet-test-server: starts the loopback stand-in server.
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kUsage =
    "usage: quillet-test-server [--port N]\n"
    "\n"
    "A stand-in for the Quillet server on 127.0.0.1, for tests and for trying the\n"
    "program locally. It keeps everything in memory and forgets it when it ends.\n"
    "\n"
    "  --port N   listen on port N (default 8787; 0 picks a free port)\n"
    "  --help     show this text\n"
    "\n"
    "It prints \"listening on http://127.0.0.1:PORT\" once it accepts requests.\n"
    "Point the companion at it with QUILLET_BASE_URL=http://127.0.0.1:PORT.\n"
    "Sign-in codes are not mailed: they are printed on standard error.\n"
    "Tests control it under /__control/ (faults, request log, files, codes).\n";

}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) {
        std::fprintf(stderr, "quillet-test-server: invalid port: %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(p);
      continue;
    }
    std::fprintf(stderr, "quillet-test-server: unknown argument: %s\n\n%s", arg.c_str(), kUsage);
    return 2;
  }

  quillet::test_server::Server server([](const std::string& line) {
    std::fprintf(stderr, "quillet-test-server: %s\n", line.c_str());
  });
  int bound = server.bind(port);
  if (bound < 0) {
    std::fprintf(stderr, "quillet-test-server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.serve() ? 0 : 1;
}
