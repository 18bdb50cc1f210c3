#include "support/window_program.h"

#include "commands/events.h"
#include "pages/assets.h"
#include "pages/policy.h"
#include "shell/main_thread.h"
#include "shell/pool_shell.h"
#include "shell/presence_host.h"
#include "shell/schemes.h"
#include "shell/window_commands.h"
#include "shell/window_ops.h"
#include "support/page.h"

namespace quillet::e2e {

using namespace std::chrono_literals;

shell::Program* window_program(const std::string& data_dir) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  shell::main_thread::adopt();
  auto* app = new shell::Program();
  app->runtime = runtime::Runtime::create({.workers = 2, .blocking_threads = 1}).value();
  app->dispatcher = std::make_unique<dispatcher::Dispatcher>(app->runtime->executor());
  shell::window_commands::register_all(*app->dispatcher, *app);
  app->api_base_url = kNoServer;
  app->data_dir = data_dir;
  app->web_context = webkit_web_context_new();
  shell::schemes::register_all(app->web_context,
                               {assets::embedded(), page_policy::content_security_policy(kNoServer, "")});
  app->state = std::make_unique<state::AppState>(app->runtime->executor(), app->data_dir, kNoServer);
  app->libraries = std::make_unique<library::Libraries>(app->runtime->executor(), app->data_dir, kNoServer);
  app->app = std::make_unique<quillet::App>(quillet::App{app->runtime->executor(), app->runtime->blocking_executor(),
                                                         *app->state, *app->libraries, app->keychain, app->hooks});
  app->windows = std::make_unique<shell::Windows>(nullptr, app->web_context, *app->dispatcher, "");
  app->pool_shell = std::make_unique<shell::ProgramPoolShell>(*app);
  app->pool = std::make_unique<pool::Pool>(*app->pool_shell, pool::Pacing{.after_take = 100ms, .after_reset = 100ms});
  shell::make_presence(*app);
  app->windows->set_event_handler([app](const std::string& label, shell::WindowEvent event) {
    shell::windows::on_window_event(*app, label, event);
    return true;
  });
  events::install(app->windows.get());
  shell::windows::follow_theme(*app);
  shell::WindowOptions options;
  options.visible = false;
  app->windows->open("popover", "/popover.html", options);
  if (!page_loaded(*app, "popover")) return nullptr;
  return app;
}

bool page_loaded(shell::Program& app, const std::string& label) {
  return spin_until(
      [&] { return app.windows->view(label) && !webkit_web_view_is_loading(app.windows->view(label)); }, 30s);
}

}  // namespace quillet::e2e
