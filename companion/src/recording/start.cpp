/*
 * Runs a recording start, from the command through to the published status. `start_meeting` takes
 * the start lock and refuses while a recording exists. It installs a cancel channel and then calls
 * `run_meeting`. `run_meeting` picks the recognition mode, resolves or creates the meeting's note,
 * spawns the recorder and waits for its "started" reply. Without a note id, note creation and the
 * recorder start run side by side. A recorder failure deletes a created note, and a note failure
 * sends the recorder the stop line. After success, the journal and the current recording are
 * written under the current lock, the note is marked, and pages, tray and uploader are woken.
 */
#include "recording/start.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "base/log.h"
#include "calls/call_apps.h"
#include "commands/events.h"
#include "meeting/lock.h"
#include "meeting/record.h"
#include "recording/capabilities.h"
#include "recording/follow.h"
#include "recording/note.h"
#include "recording/ops.h"
#include "recording/meetings.h"
#include "recording/question.h"
#include "runtime/time.h"
#include "app/shell_hooks.h"
#include "app/timing.h"
#include "app/workspace.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>

#include <algorithm>
#include <filesystem>

namespace quillet::recorder {
namespace {

using error::IpcError;
using meeting::StartOptions;
using std::chrono::steady_clock;


// Milliseconds on the monotonic clock, used for the timing reports.
int64_t elapsed_ms(steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - since).count();
}

// What the start settled before the recorder runs.
struct Plan {
  std::string owner;
  std::string base_url;
  std::string client_id;
  std::string mode;
  bool fallback = false;
  // When unset or empty, the "start" command carries no "language" key.
  std::optional<std::string> language;
  bool system = true;
  // True unless the start names a call other than `calls::kTolkName`.
  bool follow_tolk_mute = true;
};

// The running recorder as the start hands it to the recording record.
struct RecorderStart {
  // Shared with the follower, so either side can kill the recorder.
  std::shared_ptr<RecorderChild> child;
  // Moved into the recording, so later writes such as the stop line reach the recorder.
  std::optional<asio::posix::stream_descriptor> stdin_pipe;
  // The recorder's "started" object. A string reply never gets here, because it becomes an error
  // instead.
  json::Value started;
};
using RecorderResult = tl::expected<RecorderStart, IpcError>;

// The cancel of the start; without a signal it waits until the other wait wins.
runtime::Task<void> cancelled(std::shared_ptr<CancelChannel> cancel) {
  asio::error_code ec;
  if (cancel) (void)co_await cancel->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  // With no channel, or when the receive fails, this sleeps a year, which leaves the race to the
  // started wait.
  if (!cancel || ec) co_await runtime::sleep_for(std::chrono::hours(24 * 365));
}

runtime::Task<std::optional<json::Value>> receive_started(std::shared_ptr<StartedChannel> started) {
  asio::error_code ec;
  json::Value value = co_await started->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  // A closed or cancelled channel counts as no answer.
  if (ec) co_return std::nullopt;
  co_return value;
}

runtime::Task<std::optional<json::Value>> started_within(std::shared_ptr<StartedChannel> started,
                                                         steady_clock::duration limit) {
  // A timeout gives an empty result, and it is mapped to nullopt just like a closed channel.
  auto answer = co_await runtime::with_timeout(limit, receive_started(std::move(started)));
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

// Starts the recorder, sends "start", hands its output to the follower and
// waits for "started", a failure code, the cancel or the time limit.
runtime::Task<RecorderResult> start_recorder(App& app, const Plan& plan, std::shared_ptr<CancelChannel> cancel) {
  using namespace asio::experimental::awaitable_operators;
  Meetings& m = app.state.meetings();
  auto process = spawn_helper(app.executor);
  if (!process) co_return tl::unexpected((process.error()));
  drain_stderr(app.executor, (*process)->take_stderr());
  auto stdin_pipe = (*process)->take_stdin();
  if (!stdin_pipe) co_return tl::unexpected(IpcError::internal("recorder stdin"));
  auto stdout_pipe = (*process)->take_stdout();
  if (!stdout_pipe) co_return tl::unexpected(IpcError::internal("recorder stdout"));
  // Wrapped only after all three pipes were taken, because each take happens once.
  auto child = std::make_shared<RecorderChild>(std::move(*process));

  const json::Value command = start_command(m.journal().audio_dir(plan.client_id).string(), plan.follow_tolk_mute,
                                            plan.language, plan.mode, plan.system);
  const std::string line = command_line(command);
  auto written = co_await write_line(*stdin_pipe, line);
  if (!written) co_return tl::unexpected(IpcError::internal(written.error()));

  // Capacity one. The follower posts a single value here: an object for "started", or a string
  // failure code.
  auto started = std::make_shared<StartedChannel>(app.executor, 1);
  FollowerHandOff handoff{plan.client_id, plan.owner,
                          plan.base_url,  child,
                          std::make_shared<LineReader>(std::move(*stdout_pipe)), started};
  // Detached, so the follower keeps reading stdout for the whole recording and not just until
  // "started".
  asio::co_spawn(app.executor, follow_meeting_events(app, std::move(handoff)), asio::detached);

  // Index 0 is the cancel and index 1 is the started wait. The `||` operator cancels whichever one
  // loses.
  auto outcome = co_await (cancelled(cancel) || started_within(started, m.times.started_wait));
  if (outcome.index() == 0) {
    child->kill();
    co_return tl::unexpected(IpcError::recorder("cancelled"));
  }
  auto answer = std::get<1>(std::move(outcome));
  if (!answer) {
    child->kill();
    co_return tl::unexpected(IpcError::recorder("no_answer"));
  }
  // A string reply is the recorder's own failure code and becomes the error code as it stands.
  if (answer->is_string()) co_return tl::unexpected(IpcError::recorder(answer->get<std::string>()));
  co_return RecorderStart{std::move(child), std::move(stdin_pipe), std::move(*answer)};
}

// Both jobs of a start without a note id, run side by side.
runtime::Task<std::tuple<TargetResult, RecorderResult>> create_and_start(App& app, const api::ApiClient& client,
                                                                         api::models::NoteInput input,
                                                                         const Plan& plan,
                                                                         std::shared_ptr<CancelChannel> cancel) {
  using namespace asio::experimental::awaitable_operators;
  // `&&` waits for both and returns them in order: note, then recorder. Both report failure as
  // values rather than exceptions, so a failed note creation does not cut the recorder start
  // short.
  co_return co_await (create_target(client, std::move(input), app.state.meetings().times.server_wait) &&
                      start_recorder(app, plan, std::move(cancel)));
}

std::string text_or(const json::Value& object, std::string_view key, std::string fallback) {
  auto it = object.find(key);
  // Falls back when the key is missing or not a string. For example, a numeric "locale" gives the
  // fallback.
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

meeting::Record journal_record(const Plan& plan, const StartTarget& target, const std::string& started_at,
                               int32_t offset_minutes, const json::Value& mark) {
  meeting::Record record;
  record.platform = std::string(meeting::kPlatform);
  record.client_id = plan.client_id;
  record.recognition_mode = plan.mode;
  record.owner = plan.owner;
  record.base_url = plan.base_url;
  record.started_at = started_at;
  // Minutes to seconds. For example, 120 becomes 7200.
  record.offset_sec = offset_minutes * 60;
  record.note_id = target.record_note_id();
  // The `pending_*` fields carry work left undone at the start. A Later target keeps its note
  // input for creation, and an Unchecked target is flagged for a check.
  if (target.kind == StartTarget::Kind::Later) {
    auto input = target.input->to_value();
    // If the input cannot be converted to JSON, `pending_create` stays unset.
    if (input) record.pending_create = std::move(*input);
  }
  record.pending_mark = mark;
  record.pending_check = target.kind == StartTarget::Kind::Unchecked;
  return record;
}

json::Value note_json(const std::optional<api::models::Note>& note) {
  // Null both when there is no note and when its conversion to JSON fails.
  if (!note) return nullptr;
  auto value = note->to_value();
  return value ? std::move(*value) : json::Value(nullptr);
}

runtime::Task<StartResult> run_meeting(App& app, StartOptions options, steady_clock::time_point since,
                                       std::shared_ptr<CancelChannel> cancel) {
  Meetings& m = app.state.meetings();
  auto owner = app.state.owner();
  // Without a signed-in owner the start fails as unauthorized before anything is spawned.
  if (!owner) co_return tl::unexpected(IpcError::unauthorized());
  const auto workspace = workspace::resolve(app, options.workspace);
  // A snapshot of the client. After the recorder starts it is compared again with the live client.
  const api::ApiClient client = app.state.client().snapshot_in(workspace);
  auto lock = meeting::lock::RecorderLock::try_acquire();
  // A second holder of the recorder lock gets "busy" before any question is asked.
  if (!lock) co_return tl::unexpected(IpcError::recorder("busy"));
  const settings::Settings settings = app.state.settings();

  auto mode = co_await recording_setup::recording_mode(app, settings, client, *owner, m.times.server_wait);
  if (!mode) co_return tl::unexpected(mode.error());

  Plan plan;
  plan.owner = *owner;
  plan.base_url = app.state.base_url();
  plan.mode = mode->mode;
  plan.fallback = mode->fallback;
  // Cloud mode always carries a language chosen from the cloud and UI settings. Other modes use
  // the local setting, which may be unset.
  plan.language = plan.mode == "cloud" ? std::optional(cloud_language(settings.cloud_language, settings.ui_language))
                                       : settings.local_language;
  plan.system = settings.system_audio;
  plan.follow_tolk_mute = !options.call || *options.call == calls::kTolkName;

  std::optional<StartTarget> target;
  RecorderResult recorder = tl::unexpected(IpcError::internal("recorder not started"));
  std::optional<IpcError> note_failure;
  // With a note id, the recorder starts only after the note resolves and has no journal record.
  // Without one, creation and the recorder start run together.
  if (options.note_id) {
    auto resolved = co_await resolve_target(client, *options.note_id, options.client_id, m.times.server_wait);
    if (!resolved) co_return tl::unexpected(resolved.error());
    auto client_id = client_id_of(*resolved);
    if (!client_id) co_return tl::unexpected(client_id.error());
    // An existing journal record for this client id means the meeting was recorded already.
    if (m.journal().load(*client_id)) co_return tl::unexpected(IpcError::recorder("recorded"));
    plan.client_id = *client_id;
    target = std::move(*resolved);
    recorder = co_await start_recorder(app, plan, cancel);
  } else {
    auto input = new_meeting_input(options.title);
    // The new note's client id, or empty when the input has none.
    plan.client_id = input.client_id.value_or("");
    auto both = co_await create_and_start(app, client, std::move(input), plan, cancel);
    recorder = std::move(std::get<1>(both));
    auto& created = std::get<0>(both);
    if (created) {
      target = std::move(*created);
    } else {
      note_failure = created.error();
    }
  }
  // The only note id passed to the cleanups below.
  const std::optional<std::string> created_note = target ? target->created_note_id() : std::nullopt;

  if (!recorder) {
    // Errors of another kind, such as a spawn failure, are journaled as "no_answer". A cancel is
    // not journaled at all.
    const std::string code = recorder.error().kind == IpcError::Kind::Recorder ? recorder.error().code : "no_answer";
    if (code != "cancelled") m.journal().startup_failed(plan.owner, plan.base_url, meeting::kPlatform, code);
    co_await delete_meeting_note(client, created_note);
    co_return tl::unexpected(recorder.error());
  }
  // The recorder started but the note could not be made. The recorder is told to stop and the
  // note's error is returned.
  if (note_failure) {
    (void)co_await write_line(*recorder->stdin_pipe, kStopLine);
    co_return tl::unexpected(*note_failure);
  }
  timing::operation(plan.client_id, "audio-start", elapsed_ms(since));
  // The credentials may have changed while the start waited. In that case the recorder stops, the
  // created note is deleted and the start fails as unauthorized.
  if (!api::ApiClient::same_credentials(client, app.state.client())) {
    (void)co_await write_line(*recorder->stdin_pipe, kStopLine);
    co_await delete_meeting_note(client, created_note);
    co_return tl::unexpected(IpcError::unauthorized());
  }

  json::Value mark;
  {
    // Everything that makes the recording visible is written under one hold of the current lock.
    // Readers therefore see either no recording or a complete one.
    auto guard = co_await m.current_lock().lock();
    const int32_t offset = start_offset_minutes(options.offset_minutes);
    // The offset goes in as seconds. For example, 60 minutes becomes 3600, and a failed format
    // leaves an empty start text.
    const base::DateTime started_at = m.now().with_offset(offset * 60);
    const std::string started_text = started_at.to_rfc3339().value_or("");
    const json::Value& started = recorder->started;
    Recording r;
    // System audio counts only when the reply holds a true boolean "system". The planned setting
    // is not used here.
    r.system = started.contains("system") && started["system"].is_boolean() && started["system"].get<bool>();
    // The recorder's "locale" wins over the planned language, and the mic gate defaults to "off".
    r.language = text_or(started, "locale", plan.language.value_or(""));
    r.mic_gate = text_or(started, "micGate", "off");
    mark = recording_mark(plan.mode, started_text, r.language, r.system);
    m.save_workspace(plan.client_id, workspace);
    // `target` is set by this point: a failed creation returned earlier.
    const auto note_id = target->record_note_id();
    if (note_id) m.remember_note(plan.client_id, *note_id);
    // The journal is saved before the recording becomes current.
    m.journal().save(journal_record(plan, *target, started_text, offset, mark));
    r.stdin_pipe = std::move(recorder->stdin_pipe);
    r.child = recorder->child;
    r.lock = std::move(*lock);
    r.client_id = plan.client_id;
    r.note_id = note_id;
    r.started_at = started_at;
    r.mode = plan.mode;
    // A call name is kept only when `known_call` accepts it.
    if (options.call && calls::known_call(*options.call)) r.call = options.call;
    r.fallback = plan.fallback;
    r.workspace = workspace;
    m.current() = std::move(r);
  }

  std::optional<api::models::Note> note = target->note;
  // Only an existing note is marked now. Other kinds keep the mark in the journal record as
  // `pending_mark`.
  if (target->kind == StartTarget::Kind::Note) {
    auto marked = co_await mark_note(client, target->note->id, mark, m.times.server_wait);
    if (marked) {
      // A mark that was sent is cleared from the journal so that it is not sent again.
      m.journal().clear_sent_mark(plan.client_id, mark);
      note = std::move(*marked);
    } else if (marked.error().kind == api::ApiError::Kind::Unauthorized) {
      {
        // An unauthorized mark undoes the start. The recording is stopped and cleared only if it
        // is still this one, and its journal entry is forgotten.
        auto guard = co_await m.current_lock().lock();
        auto& current = m.current();
        if (current && current->client_id == plan.client_id) {
          if (current->stdin_pipe) (void)co_await write_line(*current->stdin_pipe, kStopLine);
          current.reset();
        }
        m.journal().forget(plan.client_id);
      }
      co_await delete_meeting_note(client, created_note);
      co_return tl::unexpected(IpcError::unauthorized());
    } else {
      QLOG_INFO(kLog, "meeting {}: not marked recording yet, the uploader will: {}", plan.client_id,
                marked.error().display());
    }
  }

  {
    auto guard = co_await m.current_lock().lock();
    // The recording may already be gone, for instance stopped while the note was marked. In that
    // case nothing is published.
    if (m.current()) {
      timing::operation(plan.client_id, "recording-ready", elapsed_ms(since));
      const json::Value status = status_json(*m.current());
      m.publish("recording", status);
      json::Value event = json::Value::object();
      event["note"] = note_json(note);
      event["status"] = status;
      event["type"] = "recording";
      events::emit_all(events::kMeetingEvent, event);
    }
  }
  m.upload_wake().notify();
  app.shell.wake_call_watch();
  app.shell.refresh_tray();
  app.shell.update_pill();
  // A note that is still to be created or checked returns null rather than the note.
  if (target->kind != StartTarget::Kind::Note) co_return json::Value(nullptr);
  co_return note_json(note);
}

}  // namespace

json::Value start_command(const std::string& audio_directory, bool follow_tolk_mute,
                          const std::optional<std::string>& language, const std::string& mode, bool system) {
  json::Value apps = json::Value::array();
  // Prefix rows travel as [id, name]; rows that match whole carry "whole" as well.
  for (const calls::CallApp& row : calls::kCallApps) {
    json::Value entry = json::Value::array({row.id, row.name});
    if (row.match == calls::Match::Whole) entry.push_back("whole");
    apps.push_back(std::move(entry));
  }
  json::Value command = {{"audioDirectory", audio_directory}, {"callApps", apps}, {"cmd", "start"},
                         {"followTolkMute", follow_tolk_mute}, {"mode", mode},   {"system", system}};
  // For example, language "en" adds "language":"en". An empty or unset language leaves the key
  // out.
  if (language && !language->empty()) command["language"] = *language;
  return command;
}

int32_t start_offset_minutes(const std::optional<int32_t>& given) {
  // For example, 1200 becomes 1080, which is 18 hours. With no value, the local offset is used
  // before clamping.
  return std::clamp(given.value_or(local_offset_minutes()), -1080, 1080);
}

runtime::Task<StartResult> start_meeting(App& app, std::optional<StartOptions> options) {
  Meetings& m = app.state.meetings();
  // `try_lock` rather than lock, so a second start fails at once as "busy" instead of queuing.
  auto start_guard = m.start_lock().try_lock();
  if (!start_guard) co_return tl::unexpected(IpcError::recorder("busy"));
  bool recording = false;
  {
    auto guard = co_await m.current_lock().lock();
    recording = m.current().has_value();
  }
  if (recording) co_return tl::unexpected(IpcError::recorder("busy"));
  StartOptions given = options.value_or(StartOptions{});
  // The timing report's name: the note id, or a freshly made client id.
  const std::string timing_name = given.note_id ? *given.note_id : meeting::new_client_id();
  const auto since = steady_clock::now();
  auto cancel = std::make_shared<CancelChannel>(app.executor, 1);
  // Published so that a stop can cancel this start. It is taken back whatever the result.
  m.set_start_cancel(cancel);
  m.publish("starting", nullptr);
  auto result = co_await run_meeting(app, std::move(given), since, cancel);
  m.take_start_cancel();
  if (!result) {
    timing::operation(timing_name, "recording-failed", elapsed_ms(since));
    // Only a failure publishes "idle". A success leaves the status that `run_meeting` published.
    m.publish("idle", nullptr);
  }
  co_return result;
}

}  // namespace quillet::recorder
