#include "shell/setup.h"
#include "awareness/notifications.h"

#include "base/try.h"
#include "app/directories.h"
#include "commands/events.h"
#include "sync/live_relay.h"
#include "media/upload.h"
#include "app/session.h"
#include "shortcuts/hotkey_bindings.h"
#include "shell/app_menu.h"
#include "shell/global_keys.h"
#include "shell/main_thread.h"
#include "shell/media_serving.h"
#include "shell/meeting_window.h"
#include "shell/pool_shell.h"
#include "shell/presence_host.h"
#include "shell/popover.h"
#include "shell/terminate.h"
#include "shell/tray.h"
#include "shell/update_desktop.h"
#include "shell/window_events.h"
#include "shell/window_ops.h"
#include "app/timing.h"
#include "awareness/calendar_start.h"
#include "awareness/planned.h"
#include "meeting/lock.h"
#include "app/peer.h"
#include "awareness/call_watch.h"
#include "tray/recording.h"
#include "updates/background.h"
#include "updates/state.h"

namespace quillet::shell {
namespace {

// Seams of the subsystems that join the start-up as they are built, each at
// its place in the order below. Until its owner lands a seam does nothing.

// AppState (settings, the one ApiClient, the session) and Libraries, whose
// pushes upload a change's local media first, and the media cache that the
// media scheme and every library's prefetch share.
void create_state_holders(Program& program) {
  program.state = std::make_unique<state::AppState>(program.runtime->executor(), program.data_dir,
                                                    program.api_base_url);
  program.libraries =
      std::make_unique<library::Libraries>(program.runtime->executor(), program.data_dir, program.api_base_url);
  program.libraries->set_media_hooks(media::sync_hooks());
  program.media = std::make_unique<media::Media>(program.data_dir, program.libraries->root());
  program.hooks.attach_media(*program.media, *program.state);
  media_serving::install(*program.media, *program.state, *program.runtime);
  program.app = std::make_unique<quillet::App>(quillet::App{program.runtime->executor(),
                                                            program.runtime->blocking_executor(), *program.state,
                                                            *program.libraries, program.keychain, program.hooks});
}
// Meetings (recorder control, kept by AppState) with the upload worker's view
// of it and its host; Updates, the updater and its loop.
void create_meetings_and_updates(Program& program) {
  program.upload_site = std::make_unique<recorder::MeetingsSite>(*program.app);
  program.upload_host =
      std::make_unique<recorder::CompanionHost>(*program.app, *program.upload_site, recorder::summary_waiters());
  program.recording_state = [&program] { return recorder::tray_look(*program.app); };
  updates::Updates& updates = program.state->updates();
  if (auto cache = directories::base(directories::Base::Cache)) updates.cache_dir = *cache / directories::kAppId;
  updates.set_source(updates::configured_source(program.runtime->executor()));
  updates::start(*program.app, update_desktop(program));
}
// System notifications with their actions.
void init_notifications(Program& program) {
  notifications::init(*program.app);
  program.call_watch = std::make_unique<calls::CallWatch>(*program.app, calls::WatchEnv::program(),
                                                          program.runtime->own_thread(runtime::OwnThread::CallWatch));
}
// The main and compose hotkeys from the settings.
void register_hotkeys(Program& app) {
  global_keys::start([&app](const hotkey::Hotkey& hotkey, bool pressed) {
    shortcuts::on_shortcut(*app.app, hotkey, pressed);
  });
  settings::register_hotkeys(*app.app, app.state->settings());
}
// The call watch, the calendar start watch, the planned-meeting loop and the
// meeting upload worker, after the note-change relay and the library loader.
void spawn_meeting_tasks(Program& program) {
  program.runtime->spawn_on(runtime::OwnThread::CallWatch, program.call_watch->run());
  awareness::WatchGate gate{peer::desktop_running, [] { return calls::IN_CALL.load(); },
                            meeting::lock::RecorderLock::held_elsewhere};
  program.runtime->spawn(calendar::watch_calendar(*program.app, gate));
  program.runtime->spawn(planned::watch_planned(*program.app, gate));
  program.runtime->spawn(recorder::upload_worker(*program.app, *program.upload_site, *program.upload_host));
}

// The note-change relay with the server event stream, and the library loader
// with its sync loop. Detached: nothing waits for them.
void spawn_background_tasks(Program& program) {
  quillet::App& app = *program.app;
  program.runtime->spawn_on(runtime::OwnThread::EventStream, live::relay(app));
  program.runtime->spawn(library::load_library(app, program.sync_timer));
  spawn_meeting_tasks(program);
}

}  // namespace

tl::expected<void, std::string> setup(Program& app) {
  main_thread::assert_current("setup");
  app.data_dir = TRY(directories::app_folder(directories::Base::Data));
  create_state_holders(app);

  app.windows = std::make_unique<Windows>(app.gtk, app.web_context, *app.dispatcher, app.web_url);
  app.pool_shell = std::make_unique<ProgramPoolShell>(app);
  app.pool = std::make_unique<pool::Pool>(*app.pool_shell, pool::Pacing{}, timing::enabled());
  app.meeting_windows = std::make_unique<ProgramMeetingWindows>(app);
  app.meeting_opens = std::make_unique<meeting_open::MeetingOpens>(*app.meeting_windows);
  make_presence(app);
  app.hooks.attach_windows(app);
  app.windows->set_event_handler(
      [&app](const std::string& label, WindowEvent event) { return window_events::handle(app, label, event); });
  events::install(app.windows.get());
  windows::follow_theme(app);

  app_menu::rebuild(app);
  create_meetings_and_updates(app);
  init_notifications(app);
  TRY_VOID(tray::build(app));
  register_hotkeys(app);
  session::spawn_restore(*app.app);

  popover::prebuild(app);
  timing::launch("popover built");

  terminate::install_hook(app);
  spawn_background_tasks(app);
  timing::launch("setup done");
  return {};
}

void second_instance(Program& app, const std::string& startup_id) {
  main_thread::assert_current("second_instance");
  // A knock before setup finished is dropped.
  if (app.windows) (void)popover::show(app, std::nullopt, popover::Activation{.time = 0, .startup_id = startup_id});
}

}  // namespace quillet::shell
