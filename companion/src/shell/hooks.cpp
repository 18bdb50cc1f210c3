#include "shell/hooks.h"

#include "companion_host.h"
#include "events.h"
#include "media_prefetch.h"
#include "shell/app_menu.h"
#include "shell/desktop.h"
#include "shell/main_thread.h"
#include "shell/program.h"
#include "shell/tray.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace quillet::shell {

void ProgramHooks::emit_all(std::string_view event, const json::Value& payload) { events::emit_all(event, payload); }

void ProgramHooks::show_meeting_notification(std::string_view kind, std::string title, std::string body,
                                             std::string note_id) {
  desktop::post_notification("meeting." + std::string(kind) + "." + note_id, title, body);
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

void ProgramHooks::reveal_file(const std::filesystem::path& path) { desktop::reveal(path); }

void ProgramHooks::note_changed(std::optional<std::string> note_id) {
  recorder::summary_waiters().note_changed(note_id);
}

// Both run on the main thread, where the windows are.
void ProgramHooks::reset_window_pool() {
  main_thread::post([program = program_] {
    if (program != nullptr && program->pool) program->pool->reset();
  });
}

void ProgramHooks::forget_closed_windows() {
  main_thread::post([program = program_] {
    if (program == nullptr) return;
    {
      std::lock_guard lock(program->book.presence_lock);
      program->book.closed.clear();
    }
    app_menu::refresh(*program);
  });
}

void ProgramHooks::relabel_menus() { tray::relabel_later(); }

void ProgramHooks::refresh_tray() { tray::refresh_later(); }

api::Task<api::ApiResult<bool>> ProgramHooks::prefetch_media(store::Store& store, std::string,
                                                              api::ApiClient client) {
  if (media_ == nullptr || state_ == nullptr) co_return false;
  co_return co_await media::prefetch(*media_, *state_, store, std::move(client));
}

}  // namespace quillet::shell
