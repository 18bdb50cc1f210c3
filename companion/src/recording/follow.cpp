/*
 * Follows one recorder process. Level lines feed LevelFollow, which decides which level events go
 * out and when a quiet step is due; other JSON lines are acted on and relayed as events with
 * clientId and noteId. When the output ends, the follower closes the recorder's input and waits
 * for the process. It then either fails an unanswered start or closes the journal record and the
 * current recording, marking the note transcribing. Shared state is reached through Meetings under
 * its current and start locks, and side work such as quiet handling, saving pauses and tray
 * refresh runs as detached tasks on the app executor.
 */
#include "recording/follow.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "base/log.h"
#include "commands/events.h"
#include "meeting/level_line.h"
#include "meeting/note_name.h"
#include "meeting/record.h"
#include "recording/journal.h"
#include "recording/ops.h"
#include "recording/stop.h"
#include "recording/meetings.h"
#include "recording/question.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "app/shell_hooks.h"
#include "app/words.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace quillet::recorder {
namespace {


template <typename T>
void spawn(App& app, runtime::Task<T> task) {
  // Detached: the caller does not wait, and the task's result is dropped.
  asio::co_spawn(app.executor, std::move(task), asio::detached);
}

// Only a string member counts; a member of any other type is treated as absent.
std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json::Value own_event(std::string_view type, const std::string& client_id, const std::optional<std::string>& note_id) {
  // A meeting event for the pages; noteId is null when no note is known.
  return {{"clientId", client_id}, {"noteId", note_id ? json::Value(*note_id) : json::Value(nullptr)}, {"type", type}};
}

// Wraps the tray refresh as a task so it can be spawned detached.
runtime::Task<void> refresh_tray(App& app) {
  app.shell.refresh_tray();
  co_return;
}

}  // namespace

// --- levels and quiet ---

double level_value(double level) {
  double clamped = std::clamp(level, 0.0, 1.0);
  // std::clamp hands a NaN through unchanged, so NaN is turned into 0 here.
  if (std::isnan(clamped)) clamped = 0;
  // Example: 1.7 clamps to 1.0, and 0.123 becomes 12.3, rounds to 12 and gives 0.12.
  return std::round(clamped * 100) / 100;
}

LevelFollow::Outcome LevelFollow::on_level(double me, double them, bool reset, base::DateTime now) {
  Outcome out;
  out.me = level_value(me);
  out.them = level_value(them);
  // repeats_ counts identical pairs after the first and saturates at 255. The first pair and its
  // next seven repeats are sent; the ninth in a row and later ones are held until the pair
  // changes.
  if (previous_ && previous_->first == out.me && previous_->second == out.them) {
    if (repeats_ < 255) ++repeats_;
    out.send = repeats_ <= 7;
  } else {
    repeats_ = 0;
    previous_ = std::make_pair(out.me, out.them);
    out.send = true;
  }
  // A reset clears the quiet count and both flags, but not the current ten-line window.
  if (reset) restart_quiet();
  ++ticks_;
  // A line is loud when either side reaches 0.35.
  if (std::max(out.me, out.them) >= 0.35) ++loud_;
  if (ticks_ < 10) return out;
  const uint8_t loud = loud_;
  ticks_ = 0;
  loud_ = 0;
  // A window of ten lines is quiet when at most two of its lines were loud. Stop is checked before
  // Ask, and each fires once until a window with sound: Ask at 300 quiet windows, Stop at 900.
  if (loud <= 2) {
    ++quiet_;
    if (quiet_ >= kStopAfter && !stopped_) {
      stopped_ = true;
      out.step = QuietStep::Stop;
    } else if (quiet_ >= kAskAfter && !asked_) {
      asked_ = true;
      out.step = QuietStep::Ask;
    }
  } else {
    // A window with sound records when it ended and restarts the count. It emits Sound only when
    // the question had been asked.
    last_sound_ = now;
    quiet_ = 0;
    const bool was_asked = asked_;
    asked_ = false;
    stopped_ = false;
    if (was_asked) out.step = QuietStep::Sound;
  }
  return out;
}

void LevelFollow::restart_quiet() {
  quiet_ = 0;
  asked_ = false;
  stopped_ = false;
}

base::DateTime meeting_end(base::DateTime now, const std::optional<base::DateTime>& last_sound) {
  if (!last_sound) return now;
  // Example: with the last sound at 10:00:00 and now at 10:05:00, 300000 ms is at least 180000, so
  // the end is 10:00:30. With now at 10:02:00, the end is now.
  if (now.unix_millis() - last_sound->unix_millis() >= 180'000) {
    return base::DateTime::from_unix(last_sound->unix_seconds() + 30, last_sound->nanos(), 0);
  }
  return now;
}

// --- the follower ---

namespace {

// Holds one count of the note marks in flight while it lives.
class MarkComing {
 public:
  // The count is raised for the object's whole life and lowered on every exit path, early returns
  // included.
  explicit MarkComing(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
  ~MarkComing() { count_.fetch_sub(1); }
  MarkComing(const MarkComing&) = delete;
  MarkComing& operator=(const MarkComing&) = delete;

 private:
  std::atomic<int>& count_;
};

class Follower {
 public:
  Follower(App& app, FollowerHandOff handoff) : app_(app), meetings_(app.state.meetings()), h_(std::move(handoff)) {}

  runtime::Task<void> run();

 private:
  runtime::Task<void> on_line(std::string line);
  runtime::Task<void> on_level(const meeting::LevelLine& level);
  runtime::Task<void> on_message(json::Value message);
  runtime::Task<void> on_mic_gate(const json::Value& message);
  runtime::Task<void> on_sleep_or_wake(const json::Value& message, const std::string& reason);
  runtime::Task<void> on_end();
  runtime::Task<void> finish();
  runtime::Task<void> close_input();
  runtime::Task<void> wait_for_exit();
  void record_capture_failure(const json::Value& message);
  // Answers the start once; false when it was answered already.
  bool answer_start(json::Value answer);

  App& app_;
  Meetings& meetings_;
  FollowerHandOff h_;
  // Set by the first answer_start; later answers are dropped.
  bool start_answered_ = false;
  // The last note id seen for this client's current recording, copied onto every event.
  std::optional<std::string> note_id_;
  LevelFollow levels_;
  // Set by an error message that came after the start was answered; handed to
  // finish_journal_record.
  bool failed_ = false;
};

bool Follower::answer_start(json::Value answer) {
  if (start_answered_) return false;
  start_answered_ = true;
  // The result of try_send is not checked; the flag alone makes later calls return false.
  h_.started->try_send(asio::error_code{}, std::move(answer));
  return true;
}

runtime::Task<void> Follower::run() {
  for (;;) {
    auto line = co_await h_.output->next_line();
    // An empty result is the end of the output.
    if (!line) break;
    co_await on_line(std::move(*line));
  }
  co_await on_end();
}

runtime::Task<void> Follower::on_line(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  meetings_.touch_output();
  // A line that is not UTF-8 is skipped; reading goes on to the real end, so
  // a live recorder never blocks on a full pipe.
  if (!is_utf8(line)) co_return;
  // try_lock lets reading go on without waiting for the recording lock; while the lock is busy,
  // the previous note id is kept. The note id is picked up once this client's current recording
  // has one.
  if (auto guard = meetings_.current_lock().try_lock()) {
    const auto& current = meetings_.current();
    if (current && current->client_id == h_.client_id && current->note_id) note_id_ = current->note_id;
  }
  // A cheap substring test comes before parsing as a level line. A line that mentions "level" but
  // is not of type level falls through to the general parse.
  if (line.find("\"level\"") != std::string::npos) {
    auto level = meeting::LevelLine::from_json(line);
    if (level && level->type == "level") {
      co_await on_level(*level);
      co_return;
    }
  }
  auto message = json::parse_value(line);
  // Unparsable lines and JSON that is not an object are dropped without a relay.
  if (!message || !message->is_object()) co_return;
  co_await on_message(std::move(*message));
}

runtime::Task<void> Follower::on_level(const meeting::LevelLine& level) {
  // Takes the reset set by pause_recording, and clears it in the same step.
  const bool reset = meetings_.quiet_reset.exchange(false);
  auto outcome = levels_.on_level(level.me, level.them, reset, meetings_.now());
  if (outcome.send) emit_level(app_, note_id_, outcome.me, outcome.them);
  // Spawned, not awaited: on_quiet takes the recording lock and may stop the meeting, while this
  // loop must keep reading.
  if (outcome.step) spawn(app_, on_quiet(app_, h_.client_id, *outcome.step));
  co_return;
}

void Follower::record_capture_failure(const json::Value& message) {
  meetings_.journal().capture_diagnostic(h_.owner, h_.base_url, meeting::kPlatform,
                                         text_member(message, "code").value_or("failed"));
}

runtime::Task<void> Follower::on_message(json::Value message) {
  // Every message, handled or not, is relayed at the end with clientId and noteId set.
  const std::string type = text_member(message, "type").value_or("");
  if (type == "mic-gate") {
    co_await on_mic_gate(message);
  } else if (type == "started") {
    answer_start(message);
  } else if (type == "warning") {
    record_capture_failure(message);
  } else if (type == "segment") {
    auto appended = meetings_.journal().append_segment(h_.client_id, message);
    if (!appended) QLOG_WARN(kLog, "meeting segment: {}", appended.error().display());
  } else if (type == "paused") {
    const std::string reason = text_member(message, "reason").value_or("");
    if (reason == "sleep" || reason == "wake") {
      co_await on_sleep_or_wake(message, reason);
    }
  } else if (type == "error") {
    // An error before the start was answered answers it with the error code. An error after that
    // records a capture failure, marks the journal failed and sets failed_.
    if (!answer_start(json::Value(text_member(message, "code").value_or("failed")))) {
      record_capture_failure(message);
      failed_ = true;
      set_journal_failed(meetings_.journal(), h_.client_id);
    }
  } else if (type == "audio") {
    // An audio message wakes the uploader.
    meetings_.upload_wake().notify();
  }
  message["clientId"] = h_.client_id;
  message["noteId"] = note_id_ ? json::Value(*note_id_) : json::Value(nullptr);
  emit_event(app_, message);
}

runtime::Task<void> Follower::on_mic_gate(const json::Value& message) {
  auto gate = text_member(message, "micGate");
  auto guard = co_await meetings_.current_lock().lock();
  auto& current = meetings_.current();
  if (current && current->client_id == h_.client_id && gate &&
      (*gate == "blocked" || *gate == "open" || *gate == "off")) {
    current->mic_gate = *gate;
    publish_recording(meetings_);
  }
}

runtime::Task<void> Follower::on_sleep_or_wake(const json::Value& message, const std::string& reason) {
  // Sleep and wake restart the quiet count, so time asleep is not counted as quiet.
  levels_.restart_quiet();
  std::optional<std::pair<std::optional<std::string>, json::Value>> spans;
  {
    auto guard = co_await meetings_.current_lock().lock();
    auto& current = meetings_.current();
    if (current && current->client_id == h_.client_id) {
      Recording& r = *current;
      const auto now = meetings_.now().with_offset(r.started_at.offset_seconds());
      if (reason == "sleep") {
        // A pause already in place keeps its start and reason, so a user's pause made before sleep
        // stays the user's.
        if (!r.paused_at) r.paused_at = now;
        if (!r.pause_reason) r.pause_reason = "sleep";
      } else {
        // Wake ends only a sleep pause, adding its length to paused_ms.
        if (r.pause_reason == "sleep") {
          if (r.paused_at) r.paused_ms += std::max<int64_t>(now.unix_millis() - r.paused_at->unix_millis(), 0);
          r.paused_at.reset();
          r.pause_reason.reset();
        }
        if (r.pause_reason == "user" && r.stdin_pipe) {
          // The recorder resumed itself on wake: the user's pause stands.
          (void)co_await write_line(*r.stdin_pipe, pause_line(true));
        }
        int64_t slept = 0;
        // sleptMs counts only as a non-negative integer; anything else counts as 0.
        if (auto it = message.find("sleptMs"); it != message.end() && it->is_number_integer()) {
          slept = std::max<int64_t>(it->get<int64_t>(), 0);
        }
        const int64_t elapsed = std::max<int64_t>(now.unix_millis() - r.started_at.unix_millis(), 0);
        // Spans under a second are not kept. Example: a recording started at 10:00:00 that wakes
        // at 10:30:00 after sleeping 600000 ms gives startMs 1200000 and endMs 1800000, both
        // measured from the start.
        if (slept >= 1000) {
          r.pauses.push_back(
              {{"endMs", elapsed}, {"reason", "sleep"}, {"startMs", std::max<int64_t>(elapsed - slept, 0)}});
          // A copy of the note id and of all spans so far is taken under the lock and saved after
          // the lock is let go.
          spans.emplace(r.note_id, r.pauses);
        }
      }
      publish_recording(meetings_);
    }
  }
  if (spans) spawn(app_, save_pauses(app_, h_.client_id, spans->first, spans->second));
  spawn(app_, refresh_tray(app_));
}

runtime::Task<void> Follower::close_input() {
  auto guard = co_await meetings_.current_lock().lock();
  auto& current = meetings_.current();
  // Dropped so that no more lines go to this recorder.
  if (current && current->client_id == h_.client_id) current->stdin_pipe.reset();
}

runtime::Task<void> Follower::wait_for_exit() {
  // Polled without holding the child's lock, so the stop watchdog can kill
  // it meanwhile; a child that outlives its output is killed here.
  const auto deadline = std::chrono::steady_clock::now() + meetings_.times.exit_wait;
  // Polled every 20 ms until times.exit_wait has passed.
  bool reaped = h_.child->try_reap();
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    co_await runtime::sleep_for(std::chrono::milliseconds(20));
    reaped = h_.child->try_reap();
  }
  if (!reaped) h_.child->kill_and_reap();
}

runtime::Task<void> Follower::on_end() {
  // The order is: input closed, process reaped or killed, then the start and the recording are
  // settled.
  co_await close_input();
  co_await wait_for_exit();
  if (answer_start(json::Value("failed"))) {
    // The start never ran: it fails, and whatever the recorder wrote goes.
    if (!meetings_.journal().load(h_.client_id)) {
      std::error_code ec;
      std::filesystem::remove_all(meetings_.journal().audio_dir(h_.client_id), ec);
    }
    co_return;
  }
  {
    auto guard = co_await meetings_.current_lock().lock();
    const auto& current = meetings_.current();
    // A stopping flag on this follower's own recording means the stop was asked for; any other end
    // is logged and sent as a "crashed" event.
    const bool asked = current && current->client_id == h_.client_id && current->stopping;
    if (!asked) {
      const auto code = h_.child->exit_code();
      QLOG_WARN(kLog, "meeting {}: recorder exited unasked ({})", h_.client_id,
                code ? fmt::format("Some({})", *code) : std::string("None"));
      events::emit_all(events::kMeetingEvent, own_event("crashed", h_.client_id, note_id_));
    }
  }
  co_await finish();
}

runtime::Task<void> Follower::finish() {
  // Counted as a note mark in flight from before the recording is closed
  // until its own mark is under way: a quit that sees the recording saved
  // then still waits for the mark.
  MarkComing mark_coming(meetings_.note_marks_in_flight);
  // The start lock is held for all of finish, so finish runs in turn with whatever else takes that
  // lock.
  auto start_guard = co_await meetings_.start_lock().lock();
  bool ours = false;
  bool stopping = false;
  std::optional<std::string> note_id;
  {
    auto guard = co_await meetings_.current_lock().lock();
    auto& current = meetings_.current();
    // Only this follower's own recording is taken. Another current recording is left alone;
    // note_id then stays empty and no mark is spawned below.
    if (current && current->client_id == h_.client_id) {
      ours = true;
      stopping = current->stopping;
      note_id = current->note_id;
      current.reset();  // closes the recorder's input and releases the recording lock
    }
  }
  if (ours) meetings_.publish("idle", nullptr);
  // The end time trims long trailing quiet, as meeting_end does.
  const auto end = meeting_end(meetings_.now(), levels_.last_sound());
  meeting::Journal& journal = meetings_.journal();
  // An empty result means there is no meeting to keep.
  auto closed = finish_journal_record(journal, h_.client_id, failed_, end);
  if (!closed) {
    // No meeting to keep: chunks of a failed start are not left behind.
    std::error_code ec;
    std::filesystem::remove_all(journal.audio_dir(h_.client_id), ec);
  } else if (ours) {
    // An asked stop flags the recording only if capture failed. An unasked end always flags it and
    // adds an "interrupted" capture diagnostic unless capture had already failed.
    if (stopping) {
      journal.recording_diagnostic(*closed, closed->capture_failed);
    } else {
      journal.recording_diagnostic(*closed, true);
      if (!closed->capture_failed) {
        journal.capture_diagnostic(closed->owner, meeting::record_server(*closed), meeting::kPlatform,
                                   "interrupted");
      }
    }
  }
  // The note is marked transcribing now only when the journal holds no pending mark for it.
  if (note_id && (!closed || !closed->pending_mark)) {
    spawn_mark_transcribing(app_, *note_id, end, recording_api(app_, h_.client_id));
  }
  spawn(app_, refresh_tray(app_));
  if (ours) app_.shell.pill_finished(note_id);
  events::emit_all(events::kMeetingEvent, own_event("idle", h_.client_id, note_id));
  // Wakes the uploader once the record is closed.
  meetings_.upload_wake().notify();
}

runtime::Task<void> follow(App& app, FollowerHandOff handoff) {
  Follower follower(app, std::move(handoff));
  co_await follower.run();
}

}  // namespace

runtime::Task<void> follow_meeting_events(App& app, FollowerHandOff handoff) {
  return follow(app, std::move(handoff));
}

// --- around the follower ---

namespace {

runtime::Task<void> notify_meeting(App& app, std::string_view kind, std::string note_id) {
  const words::Words& texts = words::current(app.state);
  const std::string name = co_await meeting_title(app, note_id, std::string(texts.record_meeting));
  const bool ended = kind == "ended";
  std::string title(ended ? texts.meeting_ended : texts.recording_stopped);
  // Ask gives the meeting-ended texts and Stop the recording-stopped ones; {name} is filled with
  // the meeting title.
  std::string body = words::fill(ended ? texts.recording_continues : texts.nobody_spoke, "{name}", name);
  // Posting asks the desktop and may wait for it.
  co_await runtime::spawn_blocking(app.blocking, [&app, kind, &title, &body, &note_id] {
    app.shell.show_meeting_notification(kind, std::move(title), std::move(body), std::move(note_id));
  });
}

}  // namespace

runtime::Task<void> on_quiet(App& app, std::string client_id, QuietStep step) {
  Meetings& m = app.state.meetings();
  std::optional<std::string> note_id;
  {
    auto guard = co_await m.current_lock().lock();
    auto& current = m.current();
    // Quiet steps are dropped when the recording is gone, is another one, is paused or is
    // stopping.
    if (!current || current->client_id != client_id || current->paused_at || current->stopping) co_return;
    note_id = current->note_id;
    if (step == QuietStep::Ask) {
      // Ask sets quiet once; a second Ask while quiet does nothing.
      if (current->quiet) co_return;
      current->quiet = true;
      publish_recording(m);
    } else if (step == QuietStep::Sound) {
      if (current->quiet) {
        current->quiet = false;
        publish_recording(m);
        // Sound clears quiet and withdraws the ended notifications unless the call itself ended;
        // it posts no notification.
        if (!current->call_ended) app.shell.withdraw_ended_notifications();
      }
      co_return;
    }
  }
  if (step == QuietStep::Stop) {
    // The 15 minutes are kStopAfter's 900 windows.
    QLOG_INFO(kLog, "meeting {}: {} min of quiet, stopping", client_id, 15);
    co_await stop_meeting(app);
  }
  // Both Ask and Stop notify, but only when the note is known.
  if (note_id) co_await notify_meeting(app, step == QuietStep::Ask ? "ended" : "stopped", *note_id);
}

runtime::Task<void> save_pauses(App& app, std::string client_id, std::optional<std::string> note_id,
                                json::Value pauses) {
  meeting::Journal& journal = app.state.meetings().journal();
  auto record = journal.load(client_id);
  // The spans go into the journal when there is no note, when a mark is pending, or when the patch
  // fails.
  if (note_id && (!record || !record->pending_mark)) {
    const api::ApiClient client = recording_api(app, client_id);
    json::Value patch = json::Value::object();
    patch["pauses"] = pauses;
    auto written = co_await client.patch_data(*note_id, std::move(patch));
    if (written) co_return;
    QLOG_INFO(kLog, "meeting {}: pauses not written yet: {}", client_id, written.error().display());
  }
  set_journal_pauses(journal, client_id, pauses);
}

runtime::Task<std::string> meeting_title(App& app, std::string note_id, std::string fallback) {
  const api::ApiClient client = app.state.client().snapshot_in(note_workspace(app, note_id));
  auto note = co_await client.get_note(note_id);
  // A failed fetch gives fallback. After that comes the meeting name, then a title with at least
  // one non-blank character.
  if (!note) co_return fallback;
  if (auto name = meeting::name(*note)) co_return *name;
  if (note->title && note->title->find_first_not_of(" \t\n\r\f\v") != std::string::npos) co_return *note->title;
  co_return fallback;
}

}  // namespace quillet::recorder
