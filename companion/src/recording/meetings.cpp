/*
 * Implements the recording holder. RecorderChild puts every use of the recorder process behind one
 * mutex. Meetings keeps the journal, the locks and the published status snapshot. It also keeps
 * workspace files named "<client id>.workspace" in the journal directory. Workspace files are read
 * trimmed, written through a temporary file and swept once their ".json" record is gone.
 * note_workspaces_ remembers a note's workspace for when no record names that note any more.
 */
#include "recording/meetings.h"

#include "base/file_replace.h"
#include "commands/events.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace quillet::recorder {
namespace fs = std::filesystem;

void RecorderChild::kill() {
  std::lock_guard lock(mutex_);
  if (process_) process_->kill();
}

bool RecorderChild::try_reap() {
  std::lock_guard lock(mutex_);
  // No process counts as already reaped.
  return !process_ || process_->try_reap();
}

std::optional<int> RecorderChild::exit_code() {
  std::lock_guard lock(mutex_);
  return process_ ? process_->exit_code() : std::nullopt;
}

void RecorderChild::kill_and_reap() {
  std::lock_guard lock(mutex_);
  if (process_) process_->kill_and_reap();
}

namespace {

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

std::string rfc3339_or_empty(const base::DateTime& when) { return when.to_rfc3339().value_or(""); }

fs::path workspace_path(const fs::path& dir, std::string_view client_id) {
  return dir / (std::string(client_id) + ".workspace");
}

}  // namespace

json::Value status_json(const Recording& r) {
  json::Value paused_at = nullptr;
  if (r.paused_at) {
    // A pause time that cannot be written as RFC 3339 stays null.
    if (auto text = r.paused_at->to_rfc3339()) paused_at = *text;
  }
  return {
      {"clientId", r.client_id},
      {"noteId", text_or_null(r.note_id)},
      {"startedAt", rfc3339_or_empty(r.started_at)},
      {"system", r.system},
      {"language", r.language},
      {"mode", r.mode},
      {"stopping", r.stopping},
      {"call", text_or_null(r.call)},
      {"micGate", r.mic_gate},
      {"pausedAt", paused_at},
      {"pausedMs", r.paused_ms},
      {"pauseReason", text_or_null(r.pause_reason)},
      {"pauses", r.pauses},
      {"callEnded", r.call_ended},
      {"quiet", r.quiet},
      {"fallback", r.fallback},
      {"workspace", text_or_null(r.workspace)},
  };
}

std::string_view phase_of(const Recording& recording) { return recording.stopping ? "stopping" : "recording"; }

Meetings::Meetings(asio::any_io_executor executor, const fs::path& data_dir)
    : capabilities(executor),
      journal_(data_dir / "meetings"),
      current_lock_(executor),
      start_lock_(executor),
      snapshot_({{"phase", "idle"}, {"status", nullptr}}),
      upload_wake_(executor),
      last_output_(std::chrono::steady_clock::now()) {
  std::error_code ec;
  fs::create_directories(journal_.dir(), ec);  // the journal reports its own failures later
}

json::Value Meetings::snapshot() const {
  std::lock_guard lock(snapshot_lock_);
  return snapshot_;
}

void Meetings::publish(std::string_view phase, json::Value status) {
  std::lock_guard lock(snapshot_lock_);
  // The first publish finds no sequence and uses 1; a negative or non-integer value restarts at 1
  // as well; otherwise previous 41 gives 42.
  int64_t sequence = 1;
  if (auto it = snapshot_.find("sequence"); it != snapshot_.end() && it->is_number_integer()) {
    int64_t previous = it->get<int64_t>();
    if (previous >= 0) sequence = previous + 1;
  }
  snapshot_ = {{"phase", phase}, {"sequence", sequence}, {"status", std::move(status)}};
  events::emit_all(events::kRecorderStatus, snapshot_);
}

void Meetings::touch_output() {
  std::lock_guard lock(output_lock_);
  last_output_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point Meetings::last_output() const {
  std::lock_guard lock(output_lock_);
  return last_output_;
}

void Meetings::set_start_cancel(std::shared_ptr<CancelChannel> channel) {
  std::lock_guard lock(cancel_lock_);
  start_cancel_ = std::move(channel);
}

std::shared_ptr<CancelChannel> Meetings::take_start_cancel() {
  std::lock_guard lock(cancel_lock_);
  return std::exchange(start_cancel_, nullptr);
}

std::optional<std::string> Meetings::workspace_of(std::string_view client_id) const {
  // Only a meeting id names a file, so no other text reaches the file system.
  if (!meeting::valid_recording_id(client_id)) return std::nullopt;
  auto text = base::read_file(workspace_path(dir(), client_id));
  if (!text) return std::nullopt;
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text->begin(), text->end(), blank);
  auto end = std::find_if_not(text->rbegin(), text->rend(), blank).base();
  // For an empty or all-blank file, begin is text->end() and end is text->begin(), so begin >= end
  // and none is returned.
  if (begin >= end) return std::nullopt;
  return std::string(begin, end);
}

void Meetings::save_workspace(std::string_view client_id, const std::optional<std::string>& workspace) {
  if (!meeting::valid_recording_id(client_id)) return;
  auto path = workspace_path(dir(), client_id);
  std::error_code ec;
  if (!workspace) {
    // A missing file is not an error for remove, and any other remove error is ignored.
    fs::remove(path, ec);
    return;
  }
  // Through a temporary file: a crash never leaves an empty file that would
  // read as "no workspace".
  (void)base::replace_file(path, dir() / (std::string(client_id) + ".workspace.tmp"), *workspace);
}

void Meetings::remember_note(std::string_view client_id, const std::string& note_id) {
  // The file is read before the lock is taken, so no file I/O happens under note_workspaces_lock_.
  auto workspace = workspace_of(client_id);
  std::lock_guard lock(note_workspaces_lock_);
  // A later call for the same note replaces the entry; a none workspace is stored too.
  note_workspaces_[note_id] = std::move(workspace);
}

void Meetings::sweep_workspaces() {
  std::error_code ec;
  // An error opening or advancing the iterator ends the sweep silently.
  for (fs::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".workspace") continue;
    fs::path record = path;
    // The record of "X.workspace" is "X.json" in the same directory.
    record.replace_extension(".json");
    std::error_code exists_ec;
    // The file is removed only when its record is known to be missing; an exists error keeps it.
    if (!fs::exists(record, exists_ec) && !exists_ec) fs::remove(path, exists_ec);
  }
}

std::optional<std::optional<std::string>> Meetings::workspace_of_note(std::string_view note_id) {
  // Journal records are searched first, and the first record with this note id wins over a
  // remembered entry.
  for (const auto& record : journal_.records()) {
    if (record.note_id && *record.note_id == note_id) {
      // The outer optional is set while the inner one may be none: found, in the personal library.
      return std::optional<std::optional<std::string>>(std::in_place, workspace_of(record.client_id));
    }
  }
  std::lock_guard lock(note_workspaces_lock_);
  // Falls back to what remember_note stored for a note that no record names.
  if (auto it = note_workspaces_.find(std::string(note_id)); it != note_workspaces_.end()) return it->second;
  return std::nullopt;
}

}  // namespace quillet::recorder
