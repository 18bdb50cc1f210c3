#include <csignal>
#include <cstdio>

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // Commands are read until the end of input; the command set is not wired yet.
  int c;
  while ((c = std::getchar()) != EOF) {
  }
  return 0;
}
