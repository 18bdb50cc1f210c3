#include "shell/terminate.h"

#include "runtime/coroutine_warnings.h"
#include "app/quit.h"
#include "base/log.h"
#include "shell/main_thread.h"

#include <glib-unix.h>

#include <csignal>

namespace quillet::shell::terminate {
namespace {

constexpr const char* kTarget = "quillet_companion_lib::app_menu";

Program* hooked = nullptr;

// The pending terminate request is answered "yes": here nothing else stands
// between the request and the end, so the program ends with 0.
void reply_terminate(Program& app) {
  main_thread::assert_current("terminate::reply_terminate");
  exit_with(app, 0);
}

runtime::Task<void> quit_task(Program& app) {
  if (app.app) co_await quit::finish_work(*app.app);
  main_thread::post([&app] {
    if (quit::terminate_pending()) reply_terminate(app);
    else exit_with(app, 0);
  });
}

}  // namespace

void quit(Program& app) {
  main_thread::assert_current("terminate::quit");
  if (!quit::begin()) return;
  app.runtime->spawn(quit_task(app));
}

void request(Program& app) {
  main_thread::assert_current("terminate::request");
  if (quit::exiting()) {
    exit_with(app, 0);
    return;
  }
  quit::set_terminate_pending();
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
