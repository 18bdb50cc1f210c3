#pragma once
// The shell's side of the session, library and sync modules: page events go
// to the windows; the window, tray, shortcut, meeting and media work that
// follows a change of session joins as those subsystems are built.
#include "app/state.h"
#include "media/cache.h"
#include "app/shell_hooks.h"

namespace quillet::shell {

struct Program;

class ProgramHooks final : public ShellHooks {
 public:
  void emit_all(std::string_view event, const json::Value& payload) override;
  // The meeting-open operations go with their windows, on the main thread.
  void reset_meeting_open() override;
  void reload_shortcuts() override;
  void refresh_tray() override;
  void forget_calendar() override;
  void wake_call_watch() override;
  void note_changed(std::optional<std::string> note_id) override;
  // The spare windows of the old session go; the closed windows are forgotten.
  void reset_window_pool() override;
  void forget_closed_windows() override;
  void close_account_windows() override;
  void show_notice(std::string_view id, std::string body) override;
  void relabel_menus() override;
  // Asks the main thread; call it from a thread that may wait.
  bool note_window_focused(std::string_view note_id) override;
  void show_meeting_notification(std::string_view kind, std::string title, std::string body,
                                 std::string note_id) override;
  void show_event_start_notification(std::string key, std::string title, std::string body) override;
  void reveal_file(const std::filesystem::path& path) override;
  // The recording capsule's last decision: levels reach it while it shows.
  bool pill_shown() override;
  bool popover_shown() override;
  // The window that shows the note, from the pool's record alone: the
  // recording's follower asks ten times a second and never waits for the
  // main thread.
  std::optional<std::string> note_window(std::string_view note_id) override;
  void update_pill() override;
  void pill_finished(std::optional<std::string> note_id) override;
  // Closes the delivered "has the meeting ended?" questions, on the pool for
  // blocking work: callers hold the meetings' lock.
  void withdraw_ended_notifications() override;
  void open_note_window(std::string note_id, std::optional<std::string> workspace) override;
  void show_popover() override;
  void open_link(std::string url) override;
  // The media cache's prefetch step, once setup has made the cache.
  api::Task<api::ApiResult<bool>> prefetch_media(store::Store& store, std::string owner,
                                                 api::ApiClient client) override;

  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  tl::expected<void, std::string> register_hotkey(const hotkey::Hotkey& hotkey) override;
  void unregister_hotkey(const hotkey::Hotkey& hotkey) override;
  bool window_focused(std::string_view label) override;
  void run_shortcut_action(const shortcuts::Action& action) override;

  // Called by setup once the windows exist.
  void attach_windows(Program& program) { program_ = &program; }

  // Called by setup before any sync cycle runs.
  void attach_media(media::Media& media, const state::AppState& state) {
    media_ = &media;
    state_ = &state;
  }

 private:
  Program* program_ = nullptr;
  media::Media* media_ = nullptr;
  const state::AppState* state_ = nullptr;
};

}  // namespace quillet::shell
