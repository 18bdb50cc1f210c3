/*
 * Connects the uploader to the companion. It checks that an upload belongs to the signed-in
 * account, adopts notes the uploader reports as created, and follows a finished recording's note
 * until its summary is done or failed. Followers register a wake signal in the process-wide
 * `SummaryWaiters`, so a reported note change wakes them before the next poll. Each poll reloads
 * the note and maps its status to one of three outcomes: keep waiting, notify, or stop.
 */
#include "recording/upload_host.h"

#include "api/body_text.h"
#include "app/state.h"
#include "meeting/note_name.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/runtime.h"
#include "app/shell_hooks.h"
#include "app/words.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>

namespace quillet::recorder {

namespace {

enum class Summary { Waiting, Done, Failed, Stop };

Summary summary_state(const api::models::Note& note) {
  if (note.deleted_at) return Summary::Stop;
  if (!note.data || !note.data->is_object()) return Summary::Stop;
  auto status = note.data->find("status");
  if (status == note.data->end() || !status->is_string()) return Summary::Stop;
  const std::string& text = status->get_ref<const std::string&>();
  // The three in-progress statuses keep waiting. A deleted note, missing data or an unknown status
  // ends the follow silently.
  if (text == "recording" || text == "enhancing" || text == "transcribing") return Summary::Waiting;
  if (text == "done") return Summary::Done;
  if (text == "failed") return Summary::Failed;
  return Summary::Stop;
}

bool nothing_discussed(const api::models::Note& note) {
  // `data` is an object here, since only the Done and Failed states lead to this call.
  auto flag = note.data->find("nothingDiscussed");
  return flag != note.data->end() && flag->is_boolean() && flag->get<bool>();
}

std::string summary_body(const api::models::Note& note) {
  if (auto name = meeting::name(note)) return *name;
  if (note.title) return std::string(api::trim_white(*note.title));
  return {};
}

// Shows the notification for a final summary, unless the user is looking at the note.
api::Task<void> tell_summary(App& app, const api::models::Note& note, const std::string& note_id, Summary state) {
  // A meeting where nothing was discussed gets no notification.
  if (nothing_discussed(note)) co_return;
  const words::Words& words = words::current(app.state);
  std::string title(state == Summary::Done ? words.summary_ready : words.summary_failed);
  std::string body = summary_body(note);
  // Both ask the desktop and may wait for it.
  co_await runtime::spawn_blocking(app.blocking, [&app, &title, &body, &note_id] {
    if (app.shell.note_window_focused(note_id)) return;
    app.shell.show_meeting_notification("summary", title, body, note_id);
  });
}

}  // namespace

std::shared_ptr<runtime::WakeSignal> SummaryWaiters::add(std::string note_id, asio::any_io_executor executor) {
  auto signal = std::make_shared<runtime::WakeSignal>(std::move(executor));
  std::lock_guard lock(mutex_);
  entries_.emplace_back(std::move(note_id), signal);
  return signal;
}

void SummaryWaiters::remove(const std::shared_ptr<runtime::WakeSignal>& signal) {
  std::lock_guard lock(mutex_);
  // Removes by signal rather than by id, so a second follower of the same note keeps its entry.
  std::erase_if(entries_, [&](const Entry& entry) { return entry.second == signal; });
}

void SummaryWaiters::note_changed(const std::optional<std::string>& note_id) {
  std::lock_guard lock(mutex_);
  for (auto& [id, signal] : entries_) {
    // With no note id, every waiter is woken.
    if (!note_id || id == *note_id) signal->notify();
  }
}

size_t SummaryWaiters::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

SummaryWaiters& summary_waiters() {
  static SummaryWaiters waiters;
  return waiters;
}

api::Task<bool> CompanionHost::require_account(const api::ApiClient& client, const std::string& owner) {
  auto signed_in = app_.state.owner();
  // The upload's owner must be the signed-in owner, and its client must carry the live client's
  // credentials.
  co_return signed_in && *signed_in == owner && api::ApiClient::same_credentials(app_.state.client(), client);
}

void CompanionHost::emit(json::Value event) {
  // A "note_created" event with string ids also starts adopting that note. The event reaches the
  // site in every case.
  if (event.is_object() && event.value("type", json::Value()) == "note_created") {
    auto client_id = event.find("clientId");
    auto note_id = event.find("noteId");
    if (client_id != event.end() && client_id->is_string() && note_id != event.end() && note_id->is_string()) {
      asio::co_spawn(app_.executor, adopt_note(app_, site_, client_id->get<std::string>(), note_id->get<std::string>()),
                     asio::detached);
    }
  }
  site_.emit_event(event);
}

void CompanionHost::finished(const std::string& note_id) {
  asio::co_spawn(app_.executor, follow_summary(app_, site_, waiters_, note_id, times_), asio::detached);
}

api::Task<void> adopt_note(App& app, UploadSite& site, std::string client_id, std::string note_id) {
  site.remember_note(client_id, note_id);
  co_await site.adopt_recording_note(client_id, note_id);
  app.shell.refresh_tray();
  app.shell.update_pill();  // the recording's note may be in sight already
}

api::Task<void> follow_summary(App& app, UploadSite& site, SummaryWaiters& waiters, std::string note_id,
                               SummaryTimes times) {
  auto wake = waiters.add(note_id, app.executor);
  const auto deadline = std::chrono::steady_clock::now() + times.give_up_after;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // Wakes on a note change, or after `look_every` capped by the time left. For example, with 10
    // s left and a longer period, it waits at most 10 s.
    co_await wait_for_wake(*wake, std::min(times.look_every, left));
    // Rebuilt on each poll in the note's workspace, so credential changes are picked up.
    const api::ApiClient client = app.state.client().snapshot_in(site.note_workspace(note_id));
    auto note = co_await client.get_note(note_id);
    if (!note) {
      const auto kind = note.error().kind;
      // Unauthorized or not found ends the follow. Other errors retry at the next wake.
      if (kind == api::ApiError::Kind::Unauthorized || kind == api::ApiError::Kind::NotFound) break;
      continue;
    }
    const Summary state = summary_state(*note);
    if (state == Summary::Waiting) continue;
    // A Stop state ends the follow without a notification.
    if (state != Summary::Stop) co_await tell_summary(app, *note, note_id, state);
    break;
  }
  // Unregisters after the loop ends, whether it ended by deadline or by break.
  waiters.remove(wake);
}

}  // namespace quillet::recorder
