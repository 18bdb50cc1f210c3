#pragma once
// What the session, library and sync modules ask of the application shell:
// page events, and the windows, tray, shortcut, meeting and media work that
// follows a change of session or a sync pass. The shell implements it; the
// tests record the calls.
#include "api/client.h"
#include "shortcuts/hotkey.h"
#include "json/value.h"
#include "shortcuts/state.h"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::store {
class Store;
}

namespace quillet::shell {

class ShellHooks {
 public:
  virtual ~ShellHooks() = default;

  // Sends a page event to every window. A failure to send is dropped.
  virtual void emit_all(std::string_view event, const json::Value& payload) = 0;

  // Steps that follow every change of the session, in the order called.
  virtual void reset_meeting_open() = 0;     // pending meeting-open work is dropped
  virtual void reload_shortcuts() = 0;       // the user's bindings are registered anew
  virtual void refresh_tray() = 0;
  virtual void reset_window_pool() = 0;      // spare windows of the old account or workspace go
  virtual void forget_calendar() = 0;
  virtual void wake_call_watch() = 0;
  virtual void forget_closed_windows() = 0;
  // The account changed or signed out: its note, tag, topic and compose
  // windows close.
  virtual void close_account_windows() = 0;

  // The interface language changed: the tray menu and the application menu
  // take the texts of the new language.
  virtual void relabel_menus() = 0;

  // Sends a page event to one window. A failure to send is dropped.
  virtual void emit_to(std::string_view label, std::string_view event, const json::Value& payload) = 0;

  // The global-shortcut layer: registers a hotkey for the whole desktop
  // (refused when the system or another program holds it) and lets it go.
  virtual tl::expected<void, std::string> register_hotkey(const hotkey::Hotkey& hotkey) = 0;
  virtual void unregister_hotkey(const hotkey::Hotkey& hotkey) = 0;
  // Whether the window `label` has the keyboard focus.
  virtual bool window_focused(std::string_view label) = 0;
  // Runs what a pressed hotkey asks for. Called on a runtime task.
  virtual void run_shortcut_action(const shortcuts::Action& action) = 0;

  // Wakes the waiters for a meeting's summary: those of one note, or all.
  virtual void note_changed(std::optional<std::string> note_id) = 0;

  // Whether the window that shows that note has the keyboard focus.
  virtual bool note_window_focused(std::string_view note_id) = 0;
  // Posts a system notification about a meeting ("meeting.<kind>.<note id>");
  // the texts are already in the interface language. May block: call it on
  // the runtime's pool for blocking work.
  virtual void show_meeting_notification(std::string_view kind, std::string title, std::string body,
                                         std::string note_id) = 0;
  // Posts a system notification from the program ("quillet.<id>") whose text
  // is already in the interface language; returns at once.
  virtual void show_notice(std::string_view id, std::string body) = 0;
  // Posts the system notification that a calendar event begins ("event.<key>");
  // the texts are already in the interface language. May block: call it on
  // the runtime's pool for blocking work.
  virtual void show_event_start_notification(std::string key, std::string title, std::string body) = 0;
  // Opens the file browser on the item's folder with the item selected; the
  // outcome is not reported.
  virtual void reveal_file(const std::filesystem::path& path) = 0;
  // Recording presentation. The capsule's and the popover's shown flags; the
  // label of the window that shows a note, when one does; the capsule's
  // refresh, and its farewell once a recording has ended.
  virtual bool pill_shown() = 0;
  virtual bool popover_shown() = 0;
  virtual std::optional<std::string> note_window(std::string_view note_id) = 0;
  virtual void update_pill() = 0;
  virtual void pill_finished(std::optional<std::string> note_id) = 0;
  // Takes back every delivered question whether a meeting has ended.
  virtual void withdraw_ended_notifications() = 0;

  // What notification clicks lead to: the window of a note (in that
  // workspace, none being the personal library), the popover, and a web
  // address handed to the desktop's opener as it stands. Failures are logged.
  virtual void open_note_window(std::string note_id, std::optional<std::string> workspace) = 0;
  virtual void show_popover() = 0;
  virtual void open_link(std::string url) = 0;

  // Fetches a few missing media files of the owner's library into the media
  // cache with the sync cycle's client; true when more are left for the next call.
  virtual api::Task<api::ApiResult<bool>> prefetch_media(store::Store& store, std::string owner,
                                                         api::ApiClient client) = 0;
};

}  // namespace quillet::shell
