#include "shell/terminate.h"

#include "base/log.h"
#include "shell/main_thread.h"

#include <glib-unix.h>

#include <csignal>

namespace quillet::shell::terminate {
namespace {

constexpr const char* kTarget = "quillet_companion_lib::app_menu";

bool allowed = false;    // the quit sequence has begun
Program* hooked = nullptr;

}  // namespace

void quit(Program& app) {
  main_thread::assert_current("terminate::quit");
  allowed = true;
  // The work that must finish before the process ends (an update waiting to
  // be installed, a recording to stop) joins this sequence as it is built.
  exit_with(app, 0);
}

void request(Program& app) {
  main_thread::assert_current("terminate::request");
  if (allowed) {
    exit_with(app, 0);
    return;
  }
  quit(app);
}

void install_hook(Program& app) {
  if (hooked != nullptr) {
    QLOG_INFO(kTarget, "terminate hook: already defined");
    return;
  }
  hooked = &app;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, [](gpointer) -> gboolean {
      request(*hooked);
      return G_SOURCE_CONTINUE;
    }, nullptr);
  }
}

}  // namespace quillet::shell::terminate
