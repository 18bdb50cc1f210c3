#pragma once
// Everything the main program knows about recording, in one holder created
// once per run: the meeting journal, the one recording in progress, the
// recorder status last shown to the pages (one numbered sequence for the life
// of the process), and the small signals that the start, the follower, the
// stop and the upload worker share.
//
// Lock order: the start lock, then `current`, then the status snapshot (the
// innermost: "recorder-status" leaves while it is held, so events go out in
// sequence order). The plain mutexes are held only to read or replace values.
#include "base/date_time.h"
#include "json/value.h"
#include "meeting/journal.h"
#include "meeting/lock.h"
#include "recording/capabilities.h"
#include "recording/process.h"
#include "runtime/async_mutex.h"
#include "runtime/channel.h"
#include "runtime/wake_signal.h"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::recorder {

// The recorder process of a recording, shared by the recording record, the
// follower, the start and the stop watchdog. Its mutex is held only to send
// the kill or to look whether the child has exited, never across a wait, so a
// kill never waits behind someone waiting for the exit.
class RecorderChild {
 public:
  explicit RecorderChild(std::unique_ptr<RecorderProcess> process) : process_(std::move(process)) {}
  // SIGKILL unless the child is reaped already.
  void kill();
  // Reaps the child when it has exited; true once it is reaped.
  bool try_reap();
  // Its exit code once reaped, none when a signal ended it or it is not reaped.
  std::optional<int> exit_code();
  // Kills and reaps the child at once (blocks for the reaping only).
  void kill_and_reap();

 private:
  std::mutex mutex_;
  std::unique_ptr<RecorderProcess> process_;
};

// The recording in progress; created when the recorder has reported
// "started", removed by the follower when its output has ended. Dropping it
// closes the recorder's input and releases the recording lock.
struct Recording {
  std::optional<asio::posix::stream_descriptor> stdin_pipe;
  std::shared_ptr<RecorderChild> child;
  std::optional<meeting::lock::LockHandle> lock;
  std::string client_id;
  std::optional<std::string> note_id;
  base::DateTime started_at;
  bool system = false;
  std::string language;
  std::string mode;
  bool stopping = false;
  std::optional<std::string> call;
  std::string mic_gate = "off";
  std::optional<base::DateTime> paused_at;  // in the offset of started_at
  int64_t paused_ms = 0;
  std::optional<std::string> pause_reason;  // "user" or "sleep"
  json::Value pauses = json::Value::array();
  bool call_ended = false;
  bool quiet = false;
  bool fallback = false;
  std::optional<std::string> workspace;
};

// The status object of a recording: seventeen keys, in byte order.
json::Value status_json(const Recording& recording);
// "recording", or "stopping" once a stop was asked.
std::string_view phase_of(const Recording& recording);

// How long the recording steps wait; tests shorten them.
struct MeetingTimes {
  std::chrono::steady_clock::duration started_wait = std::chrono::seconds(900);
  std::chrono::steady_clock::duration server_wait = std::chrono::seconds(3);
  std::chrono::steady_clock::duration watchdog_period = std::chrono::seconds(2);
  std::chrono::steady_clock::duration watchdog_quiet = std::chrono::seconds(15);
  std::chrono::steady_clock::duration watchdog_pending = std::chrono::seconds(180);
  // After the recorder's output has ended: how long it may take to exit
  // before it is killed.
  std::chrono::steady_clock::duration exit_wait = std::chrono::seconds(15);
  std::chrono::steady_clock::duration update_wait = std::chrono::seconds(183);
  std::chrono::steady_clock::duration update_poll = std::chrono::milliseconds(50);
};

// The cancel signal of a start in progress: one value ends the start's wait.
using CancelChannel = runtime::Channel<bool>;

class Meetings {
 public:
  using WallClock = std::function<base::DateTime()>;

  // The journal over "<data dir>/meetings" (created here when missing).
  Meetings(asio::any_io_executor executor, const std::filesystem::path& data_dir);

  meeting::Journal& journal() { return journal_; }
  const std::filesystem::path& dir() const { return journal_.dir(); }

  // `current`: the recording is read and changed only while the guard of
  // `current_lock` is held.
  runtime::AsyncMutex& current_lock() { return current_lock_; }
  std::optional<Recording>& current() { return current_; }
  runtime::AsyncMutex& start_lock() { return start_lock_; }

  // The last published status: {"phase","status"} before the first publish,
  // {"phase","sequence","status"} after.
  json::Value snapshot() const;
  // Replaces the snapshot with the next sequence number and tells every
  // window ("recorder-status") while the snapshot lock is held.
  void publish(std::string_view phase, json::Value status);

  // Wakes the upload worker (one stored permit).
  runtime::WakeSignal& upload_wake() { return upload_wake_; }

  // When the recorder of the current recording last wrote a line.
  void touch_output();
  std::chrono::steady_clock::time_point last_output() const;

  // The cancel signal of the start in progress: `set_start_cancel` drops an
  // older one; `take_start_cancel` empties the slot.
  void set_start_cancel(std::shared_ptr<CancelChannel> channel);
  std::shared_ptr<CancelChannel> take_start_cancel();

  // Set by the dismissal of the question whether the meeting ended and by the
  // user's pause; the follower takes it at its next level line.
  std::atomic<bool> quiet_reset{false};

  // Notes of ended recordings being marked "transcribing" right now (and a
  // recording being closed, whose mark may follow); a quit waits for them,
  // as the mark is kept nowhere else.
  std::atomic<int> note_marks_in_flight{0};

  // --- workspaces of meetings and their notes ---
  // The workspace that the meeting's workspace file names; none for a client
  // id that is not a meeting id (no file is touched then), a missing or blank file.
  std::optional<std::string> workspace_of(std::string_view client_id) const;
  // Writes the file through a temporary name, or removes it without a workspace.
  void save_workspace(std::string_view client_id, const std::optional<std::string>& workspace);
  void remember_note(std::string_view client_id, const std::string& note_id);
  // Removes every workspace file whose journal record is gone.
  void sweep_workspaces();
  // Found (with the meeting's workspace, none being the personal library), or
  // not found (outer none).
  std::optional<std::optional<std::string>> workspace_of_note(std::string_view note_id);

  // The server's meeting capabilities, kept for a minute.
  recording_setup::CapabilitiesCache capabilities;

  MeetingTimes times;
  // The wall clock of the recording steps (start times, end times, pauses).
  WallClock now = base::DateTime::now_utc;

 private:
  meeting::Journal journal_;
  runtime::AsyncMutex current_lock_;
  std::optional<Recording> current_;
  runtime::AsyncMutex start_lock_;
  mutable std::mutex snapshot_lock_;
  json::Value snapshot_;
  runtime::WakeSignal upload_wake_;
  mutable std::mutex output_lock_;
  std::chrono::steady_clock::time_point last_output_;
  std::mutex note_workspaces_lock_;
  std::map<std::string, std::optional<std::string>> note_workspaces_;
  std::mutex cancel_lock_;
  std::shared_ptr<CancelChannel> start_cancel_;
};

}  // namespace quillet::recorder
