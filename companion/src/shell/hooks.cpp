#include "shell/hooks.h"

#include "recording/upload_host.h"
#include "awareness/calendar.h"
#include "commands/events.h"
#include "media/prefetch.h"
#include "base/log.h"
#include "shortcuts/hotkey_bindings.h"
#include "shell/app_menu.h"
#include "shell/capsule.h"
#include "shell/desktop.h"
#include "shell/global_keys.h"
#include "awareness/notifications.h"
#include "app/words.h"
#include "app/state.h"
#include "shell/global_keys.h"
#include "shell/main_thread.h"
#include "shell/popover.h"
#include "shell/window_ops.h"
#include "shell/program.h"
#include "shell/tray.h"
#include "windows/kinds.h"

#include <asio/post.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace quillet::shell {

void ProgramHooks::emit_all(std::string_view event, const json::Value& payload) { events::emit_all(event, payload); }

void ProgramHooks::show_meeting_notification(std::string_view kind, std::string title, std::string body,
                                             std::string note_id) {
  if (program_ == nullptr || !program_->app) return;
  notifications::show_meeting(kind, title, body, note_id, words::current(*program_->state));
}

void ProgramHooks::show_notice(std::string_view id, std::string body) {
  auto post = [what = std::string(id), body = std::move(body)] { notifications::show_notice(what, body); };
  if (program_ && program_->runtime) {
    asio::post(program_->runtime->blocking_executor(), std::move(post));
  } else {
    post();
  }
}

void ProgramHooks::show_event_start_notification(std::string key, std::string title, std::string body) {
  if (program_ == nullptr || !program_->app) return;
  notifications::show_event_start(key, title, body, words::current(*program_->state));
}

void ProgramHooks::withdraw_ended_notifications() {
  auto withdraw = [] { notifications::withdraw_ended(); };
  if (program_ && program_->runtime) {
    asio::post(program_->runtime->blocking_executor(), withdraw);
  } else {
    withdraw();
  }
}

void ProgramHooks::open_note_window(std::string note_id, std::optional<std::string> workspace) {
  main_thread::post([program = program_, note_id = std::move(note_id), workspace = std::move(workspace)] {
    if (program == nullptr || !program->windows) return;
    auto opened = windows::open_note_with(*program, note_id, false, std::nullopt, std::nullopt, workspace);
    if (!opened) {
      QLOG_WARN("quillet_companion_lib::notifications", "could not open notified note {}: {}", note_id,
                opened.error().display());
    }
  });
}

void ProgramHooks::show_popover() {
  main_thread::post([program = program_] {
    if (program != nullptr && program->windows) (void)popover::show(*program);
  });
}

void ProgramHooks::open_link(std::string url) {
  // One address, straight to the desktop's handler for its scheme: no shell between.
  main_thread::post([url = std::move(url)] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      QLOG_WARN("quillet_companion_lib::notifications", "could not open the meeting link: {}",
                error ? error->message : "no handler");
    }
    if (error) g_error_free(error);
  });
}

bool ProgramHooks::note_window_focused(std::string_view note_id) {
  if (!program_ || !program_->pool) return false;
  auto label = program_->pool->note_window(std::string(note_id));
  if (!label) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  auto focused = answer->get_future();
  main_thread::post([program = program_, answer, label = *label] {
    GtkWindow* window = program->windows ? program->windows->window(label) : nullptr;
    answer->set_value(window && gtk_window_is_active(window));
  });
  // A main loop that no longer runs (the program is ending) answers "no".
  if (focused.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
  return focused.get();
}

std::optional<std::string> ProgramHooks::note_window(std::string_view note_id) {
  if (program_ == nullptr || !program_->pool) return std::nullopt;
  return program_->pool->note_label(std::string(note_id));
}

void ProgramHooks::reveal_file(const std::filesystem::path& path) { desktop::reveal(path); }

void ProgramHooks::note_changed(std::optional<std::string> note_id) {
  recorder::summary_waiters().note_changed(note_id);
}

// These run on the main thread, where the windows are.
void ProgramHooks::reset_meeting_open() {
  main_thread::post([program = program_] {
    if (program != nullptr && program->meeting_opens) program->meeting_opens->reset();
  });
}

void ProgramHooks::reset_window_pool() {
  main_thread::post([program = program_] {
    if (program != nullptr && program->pool) program->pool->reset();
  });
}

void ProgramHooks::close_account_windows() {
  main_thread::post([program = program_] {
    if (program == nullptr || !program->windows) return;
    for (const auto& label : program->windows->labels()) {
      if (quillet::windows::shows_account_data(label)) program->windows->request_close(label);
    }
  });
}

void ProgramHooks::forget_closed_windows() {
  main_thread::post([program = program_] {
    if (program != nullptr && program->presence) program->presence->forget_closed();
  });
}

void ProgramHooks::relabel_menus() { tray::relabel_later(); }

void ProgramHooks::refresh_tray() { tray::refresh_later(); }

void ProgramHooks::forget_calendar() { calendar::forget(); }

void ProgramHooks::wake_call_watch() {
  if (program_ != nullptr && program_->call_watch) program_->call_watch->changed();
}

void ProgramHooks::reload_shortcuts() {
  // The bindings' hotkeys are grabbed on the main thread; the session may change anywhere.
  main_thread::post([this] {
    if (program_ != nullptr && program_->app) shortcuts::reload(*program_->app);
  });
}

void ProgramHooks::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  events::emit_to(std::string(label), event, payload);
}

tl::expected<void, std::string> ProgramHooks::register_hotkey(const hotkey::Hotkey& hotkey) {
  return global_keys::grab(hotkey);
}

void ProgramHooks::unregister_hotkey(const hotkey::Hotkey& hotkey) { global_keys::release(hotkey); }

bool ProgramHooks::window_focused(std::string_view label) {
  if (program_ == nullptr || !program_->windows) return false;
  GtkWindow* window = program_->windows->window(std::string(label));
  return window != nullptr && gtk_window_is_active(window);
}

void ProgramHooks::run_shortcut_action(const shortcuts::Action& action) {
  main_thread::post([this, action] {
    if (program_ == nullptr || !program_->windows) return;
    Program& app = *program_;
    switch (action.kind) {
      case shortcuts::Action::Kind::Popover:
        (void)popover::toggle(app, std::nullopt, false, {.time = global_keys::last_press_time(), .startup_id = {}});
        return;
      case shortcuts::Action::Kind::Compose:
        if (app.state->signed_in()) (void)windows::open_compose_blank(app);
        else (void)popover::show(app, std::nullopt, {.time = global_keys::last_press_time(), .startup_id = {}});
        return;
      case shortcuts::Action::Kind::Binding: {
        windows::Done opened;
        switch (action.target.kind) {
          case shortcuts::TargetKind::Note: opened = windows::open_note_binding(app, action.target.value); break;
          case shortcuts::TargetKind::Tag: opened = windows::open_tag_binding(app, action.target.value); break;
          case shortcuts::TargetKind::Topic: opened = windows::open_topic_binding(app, action.target.value); break;
        }
        if (!opened) QLOG_WARN("quillet_companion_lib", "shortcut open: {}", opened.error().display());
        return;
      }
    }
  });
}

bool ProgramHooks::popover_shown() { return popover::shown(); }

bool ProgramHooks::pill_shown() { return capsule::shown(); }

void ProgramHooks::update_pill() {
  if (program_ != nullptr) capsule::update(*program_);
}

void ProgramHooks::pill_finished(std::optional<std::string> note_id) {
  if (program_ != nullptr) capsule::finished(*program_, std::move(note_id));
}

api::Task<api::ApiResult<bool>> ProgramHooks::prefetch_media(store::Store& store, std::string,
                                                              api::ApiClient client) {
  if (media_ == nullptr || state_ == nullptr) co_return false;
  co_return co_await media::prefetch(*media_, *state_, store, std::move(client));
}

}  // namespace quillet::shell
