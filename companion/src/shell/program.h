#pragma once
// What the program keeps for its whole life, created once by `run` and
// `setup` and reached from every part of the shell.
#include "app/app.h"
#include "app/state.h"
#include "awareness/meeting_open.h"
#include "awareness/call_watch.h"
#include "commands/dispatcher.h"
#include "app/keychain.h"
#include "sync/libraries.h"
#include "recording/upload_host.h"
#include "recording/upload_site.h"
#include "media/cache.h"
#include "shell/hooks.h"
#include "sync/loop.h"
#include "runtime/runtime.h"
#include "shell/status_item.h"
#include "shell/window_book.h"
#include "shell/windows.h"
#include "tray/icon.h"
#include "windows/pool.h"
#include "windows/side_panel.h"
#include "windows/presence.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillet::shell {

struct Program {
  GtkApplication* gtk = nullptr;
  std::unique_ptr<runtime::Runtime> runtime;
  std::unique_ptr<dispatcher::Dispatcher> dispatcher;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<Windows> windows;
  std::unique_ptr<pool::PoolShell> pool_shell;
  std::unique_ptr<pool::Pool> pool;  // spare windows and what each window shows
  WindowBook book;
  // The meetings whose note windows opened before the server knew the note.
  std::unique_ptr<meeting_open::MeetingWindows> meeting_windows;
  std::unique_ptr<meeting_open::MeetingOpens> meeting_opens;
  // The width the popover gained for its side panel (NaN: none recorded),
  // and the side panel's widths, which record it.
  std::atomic<double> side_grown{NAN};
  quillet::windows::side::Widths side_widths{side_grown};
  // Which windows show, in which focus order, and the windows closed lately.
  std::unique_ptr<presence::Host> presence_host;
  std::unique_ptr<presence::Registry> presence;
  std::string api_base_url;
  std::string web_url;
  std::filesystem::path data_dir;
  // The holders of the session, the libraries and sync, made by setup.
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<library::Libraries> libraries;
  std::unique_ptr<media::Media> media;  // the media cache, shared by the scheme and the prefetch
  keychain::SecretServiceKeychain keychain;
  ProgramHooks hooks;
  library::SteadyLoopTimer sync_timer;
  std::unique_ptr<quillet::App> app;
  // The tray icon, built by setup.
  std::unique_ptr<StatusItem> tray;
  // What the tray shows of the recording, read by a task; setup has
  // recorder control answer it, the tray's tests a stand-in.
  std::unique_ptr<calls::CallWatch> call_watch;  // made by setup, before the session restore
  std::function<runtime::Task<tray_icon::Look>()> recording_state;
  // The meeting upload worker's view of recorder control and its host.
  std::unique_ptr<recorder::MeetingsSite> upload_site;
  std::unique_ptr<recorder::CompanionHost> upload_host;
  int exit_code = 0;
};

// Ends the event loop; the process then exits with `code`. Main thread.
void exit_with(Program& app, int code);

}  // namespace quillet::shell
