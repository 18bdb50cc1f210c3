#include "shell/run.h"

#include "api/client.h"
#include "pages/assets.h"
#include "base/log.h"
#include "commands/builtin.h"
#include "app/directories.h"
#include "recording/journal_commands.h"
#include "recording/meetings.h"
#include "app/session.h"
#include "shell/program.h"
#include "shell/main_thread.h"
#include "shell/meeting_commands.h"
#include "shell/setup.h"
#include "shell/side_glide.h"
#include "shell/window_commands.h"
#include "shell/shell_commands.h"
#include "shell/capsule.h"
#include "shell/web_context.h"
#include "app/single_instance.h"
#include "app/timing.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace quillet::shell {
namespace {

constexpr const char* kTarget = "quillet_companion_lib";
constexpr int kContextFailed = 101;

// WebKit's DMA-BUF renderer paints nothing with NVIDIA's proprietary driver;
// turn it off there unless the user decided.
void avoid_blank_views() {
  struct stat st {};
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr && ::stat("/proc/driver/nvidia/version", &st) == 0)
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

std::unique_ptr<runtime::Runtime> build_runtime() {
  auto built = runtime::Runtime::create();
  if (built) return std::move(*built);
  QLOG_WARN(kTarget, "small runtime: {}", built.error());
  auto small = runtime::Runtime::create({.workers = 1, .blocking_threads = 1});
  if (small) return std::move(*small);
  std::fprintf(stderr, "cannot start the async runtime: %s\n", small.error().c_str());
  std::exit(kContextFailed);
}

void on_activate(GtkApplication*, gpointer data) {
  auto& app = *static_cast<Program*>(data);
  static bool done = false;
  if (done) return;
  done = true;
  if (auto ready = setup(app); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    exit_with(app, 1);
  }
}

}  // namespace

void exit_with(Program& app, int code) {
  main_thread::assert_current("exit_with");
  app.exit_code = code;
  g_application_quit(G_APPLICATION(app.gtk));
}

int run() {
  timing::launch("start");
  log::init_from_env();
  // Standard error may be a closed pipe; a failed write must never end the program.
  std::signal(SIGPIPE, SIG_IGN);
  main_thread::adopt();

  auto* app = new Program();  // lives as long as the process
  app->runtime = build_runtime();

  // A second launch tells the first to show itself and ends at once.
  std::unique_ptr<single_instance::Listener> listener;
  if (auto runtime_dir = directories::base(directories::Base::Runtime); !runtime_dir) {
    QLOG_WARN(kTarget, "single instance: {}", runtime_dir.error());
  } else {
    bool first = true;
    // The launcher's startup id goes to the running program, which shows itself with it.
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    auto claimed = single_instance::claim_or_knock(
        *runtime_dir / directories::kAppId,
        [app](const std::string& id) { main_thread::post([app, id] { second_instance(*app, id); }); }, &first,
        startup_id != nullptr ? startup_id : "");
    if (!claimed) QLOG_WARN(kTarget, "single instance: {}", claimed.error());
    else if (!first) return 0;
    else listener = std::move(*claimed);
  }

  // The built-in context: the server, the web application and the pages.
  app->api_base_url = api::server_base_url();
  app->web_url = session::web_url(app->api_base_url);
  if (assets::embedded().empty()) {
    std::fprintf(stderr, "the program was built without its interface pages\n");
    return kContextFailed;
  }

  app->dispatcher = std::make_unique<dispatcher::Dispatcher>(app->runtime->executor());
  builtin_commands::register_all(*app->dispatcher, [app]() -> quillet::App& { return *app->app; });
  window_commands::register_all(*app->dispatcher, *app);
  shell_commands::register_all(*app);
  meeting_commands::register_all(*app);
  side_glide::register_command(*app);
  capsule::register_commands(*app);
  recorder::register_journal_commands(
      *app->dispatcher, [app]() -> quillet::App& { return *app->app; },
      [app]() -> meeting::Journal& { return app->state->meetings().journal(); },
      [app]() -> runtime::WakeSignal& { return app->state->meetings().upload_wake(); });

  avoid_blank_views();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while building Quillet Companion: cannot open the display\n");
    return 1;
  }
  app->gtk = gtk_application_new(std::string(directories::kAppId).c_str(), G_APPLICATION_NON_UNIQUE);
  web_context::build(*app);
  g_signal_connect(app->gtk, "activate", G_CALLBACK(on_activate), app);
  // Closing the last window never ends the program: only an exit with a code does.
  g_application_hold(G_APPLICATION(app->gtk));
  const int status = g_application_run(G_APPLICATION(app->gtk), 0, nullptr);
  const int code = app->exit_code != 0 ? app->exit_code : status;
  // Leave without tearing down: windows, tasks and web processes end with the process.
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace quillet::shell
