#include "shell/setup.h"

#include "base/try.h"
#include "directories.h"
#include "events.h"
#include "shell/app_menu.h"
#include "shell/main_thread.h"
#include "shell/popover.h"
#include "shell/terminate.h"
#include "shell/window_events.h"
#include "timing.h"

namespace quillet::shell {
namespace {

// Seams of the subsystems that join the start-up as they are built, each at
// its place in the order below. Until its owner lands a seam does nothing.

// AppState (settings, the one ApiClient, the session), Libraries and Media.
void create_state_holders(App&) {}
// Meetings (recorder control) and Updates, the updater and its loop.
void create_meetings_and_updates(App&) {}
// System notifications with their actions.
void init_notifications(App&) {}
// The tray icon and its menu; records "tray built" once it exists.
void build_tray(App&) {}
// The main and compose hotkeys from the settings.
void register_hotkeys(App&) {}
// Reads the stored session; records "session restored".
void spawn_session_restore(App&) {}
// The note-change relay, the library loader and sync loop, the call watch,
// the calendar watch, the planned-meeting refresh and the upload worker.
void spawn_background_tasks(App&) {}

}  // namespace

tl::expected<void, std::string> setup(App& app) {
  main_thread::assert_current("setup");
  // A tray program has no dock icon to hide on this desktop: nothing to do
  // for the activation policy.
  app.data_dir = TRY(directories::app_folder(directories::Base::Data));
  create_state_holders(app);

  app.windows = std::make_unique<Windows>(app.gtk, app.web_context, *app.dispatcher, app.web_url);
  app.windows->set_event_handler(
      [&app](const std::string& label, WindowEvent event) { return window_events::handle(app, label, event); });
  events::install(app.windows.get());

  app_menu::rebuild(app);
  create_meetings_and_updates(app);
  init_notifications(app);
  build_tray(app);
  register_hotkeys(app);
  spawn_session_restore(app);

  popover::prebuild(app);
  timing::launch("popover built");

  terminate::install_hook(app);
  spawn_background_tasks(app);
  timing::launch("setup done");
  return {};
}

void second_instance(App& app) {
  main_thread::assert_current("second_instance");
  if (app.windows) popover::show(app);  // a knock before setup finished is dropped
}

}  // namespace quillet::shell
