/*
 * Page commands for recordings, registered by name on the dispatcher. The handlers read and change
 * the current recording of app.state.meetings() under its current lock, talk to the recorder
 * through its stdin pipe, and reach the server through an ApiClient. Changes to the recording are
 * published as a "recording" status and mirrored in the tray. Each answer is a JSON value or an
 * IpcError, and commands with nothing to report answer JSON null.
 */
#include "recording/commands.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "meeting/start_options.h"
#include "recording/capabilities.h"
#include "recording/journal.h"
#include "recording/note.h"
#include "recording/ops.h"
#include "recording/start.h"
#include "recording/stop.h"
#include "recording/meetings.h"
#include "recording/question.h"
#include "app/shell_hooks.h"
#include "app/workspace.h"

#include <cctype>

namespace quillet::recording_commands {
namespace {

using arguments::Arguments;
using dispatcher::CallContext;
using dispatcher::Result;
using error::IpcError;

// The success answer of commands that return nothing: JSON null.
Answer done() { return json::Value(nullptr); }

}  // namespace

runtime::Task<Answer> pause_recording(App& app, bool paused) {
  recorder::Meetings& m = app.state.meetings();
  {
    auto guard = co_await m.current_lock().lock();
    auto& current = m.current();
    // There is nothing to do, and no error, when there is no recording, when it is stopping, or
    // when it is already in the asked state, since paused_at is set exactly while paused.
    if (!current || current->stopping || current->paused_at.has_value() == paused) co_return done();
    // The pause or resume goes to the recorder first. The state below changes only after the line
    // was written, so a failed write leaves the recording as it was.
    if (!current->stdin_pipe) co_return tl::unexpected(IpcError::internal("recorder stdin"));
    auto written = co_await recorder::write_line(*current->stdin_pipe, recorder::pause_line(paused));
    if (!written) co_return tl::unexpected(IpcError::internal(written.error()));
    // Times carry the recording's start offset, so paused_at matches started_at.
    const auto now = m.now().with_offset(current->started_at.offset_seconds());
    if (paused) {
      current->paused_at = now;
      current->pause_reason = "user";
    } else {
      // Resuming adds the paused span and never a negative one: paused at 10:00:00.000 and resumed
      // at 10:00:05.500 adds 5500 to paused_ms, while a clock that went back adds 0.
      current->paused_ms += std::max<int64_t>(now.unix_millis() - current->paused_at->unix_millis(), 0);
      current->paused_at.reset();
      current->pause_reason.reset();
    }
    // Tells the follower to start its quiet count again on its next level line, so time spent
    // paused does not count as quiet.
    m.quiet_reset = true;
    m.publish("recording", recorder::status_json(*current));
  }
  // The tray is refreshed after the recording lock is released.
  app.shell.refresh_tray();
  co_return done();
}

runtime::Task<Answer> set_recording_language(App& app, std::string language) {
  auto begin = language.find_first_not_of(" \t\n\r\f\v");
  // Trims ASCII whitespace from both ends; an all-blank text becomes empty.
  language = begin == std::string::npos ? "" : language.substr(begin, language.find_last_not_of(" \t\n\r\f\v") - begin + 1);
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // After lowercasing, only ASCII letters pass: " EN\n" becomes "en", while "pt-BR" or an empty
  // text is refused.
  const bool letters = !language.empty() && std::all_of(language.begin(), language.end(), [](char c) {
    return c >= 'a' && c <= 'z';
  });
  if (!letters) co_return tl::unexpected(IpcError::internal("invalid language"));

  recorder::Meetings& m = app.state.meetings();
  std::string client_id;
  std::optional<std::string> note_id;
  {
    auto guard = co_await m.current_lock().lock();
    const auto& current = m.current();
    // Only a running cloud recording has a language to change; anything else is not_found.
    if (!current || current->stopping || current->mode != "cloud") co_return tl::unexpected(IpcError::not_found());
    client_id = current->client_id;
    note_id = current->note_id;
  }
  // The ids are copied and the lock is let go before the server call, so the recording may end or
  // change while it waits.
  bool update_failed = false;
  auto record = m.journal().load(client_id);
  // The server is patched only for a known note whose journal record has no pending mark.
  if (note_id && !(record && record->pending_mark)) {
    const api::ApiClient client = recorder::recording_api(app, client_id);
    json::Value patch = json::Value::object();
    patch["language"] = language;
    auto patched = co_await client.patch_data(*note_id, std::move(patch));
    if (!patched) {
      // Any failure other than an unreachable server is returned, and the journal is left as it
      // was. An unreachable server only sets update_failed, which goes into the journal along with
      // the language.
      if (!recorder::unreachable_failure(patched.error())) {
        co_return tl::unexpected(IpcError::internal(patched.error().display()));
      }
      update_failed = true;
    }
  }
  recorder::set_journal_language(m.journal(), client_id, language, update_failed);
  {
    auto guard = co_await m.current_lock().lock();
    auto& current = m.current();
    // Checked again after the awaits: the language is applied only if the same recording is still
    // current.
    if (current && current->client_id == client_id) {
      current->language = language;
      recorder::publish_recording(m);
    }
  }
  co_return done();
}

runtime::Task<Answer> prepare_meeting(App& app, std::optional<std::string> title,
                                      std::optional<std::string> workspace) {
  // Needs a signed-in owner.
  if (!app.state.owner()) co_return tl::unexpected(IpcError::unauthorized());
  // The note is created in the workspace that the optional name resolves to.
  const api::ApiClient client = app.state.client().snapshot_in(workspace::resolve(app, workspace));
  auto created = co_await client.create_note(recorder::new_meeting_input(title));
  if (!created) co_return tl::unexpected(IpcError::from_api(created.error()));
  auto value = created->to_value();
  if (!value) co_return tl::unexpected(IpcError::from_json(value.error()));
  co_return std::move(*value);
}

Answer open_privacy_settings(const std::string&) {
  // The desktop has no privacy panes for microphone, screen audio, speech,
  // calendars or accessibility to open.
  return tl::unexpected(IpcError::not_found());
}

// Each handler calls app() when it runs rather than holding an App. Sync handlers answer at once,
// and async ones run as tasks.
void register_all(dispatcher::Dispatcher& d, std::function<App&()> app) {
  d.set_sync("recorder_snapshot", [app](const CallContext&, const Arguments&) -> Result {
    return app().state.meetings().snapshot();
  });
  d.set_sync("cancel_recording_start", [app](const CallContext&, const Arguments&) -> Result {
    recorder::cancel_start(app());
    return done();
  });
  d.set_sync("open_privacy_settings", [](const CallContext&, const Arguments& args) -> Result {
    return open_privacy_settings(args.text("pane"));
  });
  d.set_async("recording_status", [app](CallContext, Arguments) -> runtime::Task<Result> {
    json::Value snapshot = app().state.meetings().snapshot();
    auto status = snapshot.find("status");
    // Answers the snapshot's "status" member, or null when it has none.
    co_return status == snapshot.end() ? json::Value(nullptr) : *status;
  });
  d.set_async("start_recording", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    // Missing options are parsed from JSON null, and a parse failure is returned as the error.
    auto options = meeting::StartOptions::from_value(args.optional_json("options").value_or(nullptr));
    if (!options) co_return tl::unexpected(IpcError::from_json(options.error()));
    co_return co_await recorder::start_meeting(app(), std::move(*options));
  });
  d.set_async("stop_recording", [app](CallContext, Arguments) -> runtime::Task<Result> {
    co_await recorder::stop_meeting(app());
    co_return done();
  });
  d.set_async("pause_recording", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await pause_recording(app(), args.flag("paused"));
  });
  d.set_async("set_recording_language", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await set_recording_language(app(), args.text("language"));
  });
  d.set_async("dismiss_call_ended", [app](CallContext, Arguments) -> runtime::Task<Result> {
    co_await recorder::dismiss_ended(app());
    co_return done();
  });
  d.set_async("meeting_capabilities", [app](CallContext, Arguments) -> runtime::Task<Result> {
    co_return co_await recording_setup::meeting_capabilities(app());
  });
  d.set_async("prepare_meeting", [app](CallContext, Arguments args) -> runtime::Task<Result> {
    co_return co_await prepare_meeting(app(), args.optional_text("title"), args.optional_text("workspace"));
  });
}

}  // namespace quillet::recording_commands
