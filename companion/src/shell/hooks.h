#pragma once
// The shell's side of the session, library and sync modules: page events go
// to the windows; the window, tray, shortcut, meeting and media work that
// follows a change of session joins as those subsystems are built.
#include "app_state.h"
#include "media_cache.h"
#include "shell_hooks.h"

namespace quillet::shell {

class ProgramHooks final : public ShellHooks {
 public:
  void emit_all(std::string_view event, const json::Value& payload) override;
  // Not built yet: meeting-open operations, shortcut bindings, the tray, the
  // spare-window pool, the calendar watch, the call watch and the closed
  // windows list. Each does nothing until its owner lands.
  void reset_meeting_open() override {}
  void reload_shortcuts() override {}
  void refresh_tray() override {}
  void reset_window_pool() override {}
  void forget_calendar() override {}
  void wake_call_watch() override {}
  void forget_closed_windows() override {}
  void note_changed(std::optional<std::string> note_id) override;
  void relabel_menus() override;
  // No note windows exist yet: none has the focus.
  bool note_window_focused(std::string_view) override { return false; }
  void show_meeting_notification(std::string_view kind, std::string title, std::string body,
                                 std::string note_id) override;
  void reveal_file(const std::filesystem::path& path) override;
  // The media cache's prefetch step, once setup has made the cache.
  api::Task<api::ApiResult<bool>> prefetch_media(store::Store& store, std::string owner,
                                                 api::ApiClient client) override;

  // Called by setup before any sync cycle runs.
  void attach_media(media::Media& media, const state::AppState& state) {
    media_ = &media;
    state_ = &state;
  }

 private:
  media::Media* media_ = nullptr;
  const state::AppState* state_ = nullptr;
};

}  // namespace quillet::shell
