/*
 * Answers four page commands about the meeting journal; each coroutine first checks the signed-in
 * owner in app.state. own_record guards the commands about one meeting. An invalid id, a
 * signed-out app, a missing record, or a record of another owner or server all give none, and the
 * command answers null. The getters passed to register_journal_commands are called on each
 * command, not at registration.
 */
#include "recording/journal_commands.h"

#include "app/state.h"
#include "runtime/runtime.h"
#include "app/shell_hooks.h"

#include <filesystem>
#include <system_error>

namespace quillet::recorder {

namespace {

// JSON null, the answer of commands that have nothing to return.
json::Value null() { return json::Value(nullptr); }

// The record of a meeting of the signed-in account on this server; none for
// an id that names no meeting, another account's meeting or while signed out.
std::optional<meeting::Record> own_record(App& app, const meeting::Journal& journal, const std::string& client_id) {
  // The id is checked before the journal is touched, so other text never reaches journal.load.
  if (!meeting::valid_recording_id(client_id)) return std::nullopt;
  auto owner = app.state.owner();
  if (!owner) return std::nullopt;
  auto record = journal.load(client_id);
  // Owner and server must both match: the same owner on another base URL still gets none.
  if (!record || record->owner != *owner || meeting::record_server(*record) != app.state.base_url()) {
    return std::nullopt;
  }
  return record;
}

// What to show of a meeting: the first of its files that exists.
std::filesystem::path shown_path(const meeting::Journal& journal, const std::string& client_id) {
  // Tried in this order: transcript segments, audio folder, unsent folder; an exists error counts
  // as missing and the next path is tried.
  for (const auto& path :
       {journal.segments_path(client_id), journal.audio_dir(client_id), journal.unsent_dir(client_id)}) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
  }
  // When none of them exists, the record file's path is returned unchecked.
  return journal.record_path(client_id);
}

}  // namespace

runtime::Task<dispatcher::Result> pending_meetings(App& app, meeting::Journal& journal) {
  auto owner = app.state.owner();
  if (!owner) co_return tl::unexpected(error::IpcError::unauthorized());
  json::Value rows = json::Value::array();
  for (json::Value& row : journal.pending(*owner, app.state.base_url())) rows.push_back(std::move(row));
  co_return rows;
}

runtime::Task<dispatcher::Result> retry_meeting_uploads(App& app, meeting::Journal& journal,
                                                        runtime::WakeSignal& upload_wake) {
  auto owner = app.state.owner();
  if (!owner) co_return tl::unexpected(error::IpcError::unauthorized());
  // The back-off is cleared before the wake, so the woken worker sees the cleared records.
  journal.clear_backoff(*owner, app.state.base_url());
  upload_wake.notify();
  co_return null();
}

runtime::Task<dispatcher::Result> reveal_meeting(App& app, meeting::Journal& journal, std::string client_id) {
  if (!app.state.owner()) co_return tl::unexpected(error::IpcError::unauthorized());
  // An unknown meeting or another account's meeting answers null, the same as a shown one, so the
  // page cannot tell them apart.
  if (!own_record(app, journal, client_id)) co_return null();
  const std::filesystem::path path = shown_path(journal, client_id);
  // app and path are captured by reference; this is valid because the frame awaits the blocking
  // task before returning.
  co_await runtime::spawn_blocking(app.blocking, [&app, &path] { app.shell.reveal_file(path); });
  co_return null();
}

runtime::Task<dispatcher::Result> recording_transcript(App& app, meeting::Journal& journal, std::string client_id) {
  // There is no separate owner check: own_record gives none while signed out, so this answers null
  // rather than unauthorized.
  if (!own_record(app, journal, client_id)) co_return null();
  auto segments = journal.segments(client_id);
  json::Value list = json::Value::array();
  // Missing segments give an empty list, not null.
  if (segments) {
    for (json::Value& segment : *segments) list.push_back(std::move(segment));
  }
  co_return json::Value{{"segments", std::move(list)}};
}

void register_journal_commands(dispatcher::Dispatcher& d, std::function<App&()> app,
                               std::function<meeting::Journal&()> journal,
                               std::function<runtime::WakeSignal&()> upload_wake) {
  using arguments::Arguments;
  using dispatcher::CallContext;
  using dispatcher::Result;
  d.set_async("pending_meetings", [app, journal](CallContext, Arguments) -> runtime::Task<Result> {
    co_return co_await pending_meetings(app(), journal());
  });
  d.set_async("retry_meeting_uploads", [app, journal, upload_wake](CallContext, Arguments) -> runtime::Task<Result> {
    co_return co_await retry_meeting_uploads(app(), journal(), upload_wake());
  });
  d.set_async("reveal_meeting", [app, journal](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await reveal_meeting(app(), journal(), args.text("clientId"));
  });
  d.set_async("recording_transcript", [app, journal](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await recording_transcript(app(), journal(), args.text("clientId"));
  });
}

}  // namespace quillet::recorder
