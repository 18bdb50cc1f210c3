#pragma once
// The meeting journal: every recorded meeting on disk, from the start of its
// recording until the server holds all of it. Per meeting, directly in the
// journal folder and named after the meeting's client id:
//   <id>.json      the record (pretty JSON), replaced through <id>.json.tmp
//   <id>.jsonl     the transcript: one compact segment line after the other
//   <id>.audio/    cloud-mode chunk pairs <seq>.wav + <seq>.json (the recorder writes them)
//   <id>.unsent/   chunk pairs the server refused, kept for a later try
// plus the ".diagnostics" folder of the telemetry (meeting/telemetry.h).
//
// All operations block on the calling thread. One lock, "meeting journal
// lock", serialises every change within the process; readers take no lock and
// see a record whole or not at all (records are renamed into place). Every
// operation that builds a path refuses a client id that `valid_recording_id`
// rejects, so no id can step outside the folder.
#include "base/date_time.h"
#include "base/named_lock.h"
#include "json/value.h"
#include "meeting/record.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace quillet::meeting {

struct JournalError {
  enum class Kind {
    InvalidId,  // a client id that cannot name a meeting's files
    Io,         // the file system refused; `io` says why
    Lock,       // the journal lock was poisoned by an earlier holder
  };
  Kind kind = Kind::Io;
  std::error_code io;
  std::string detail;  // Io: what was being done

  static JournalError invalid_id() { return {Kind::InvalidId, {}, {}}; }
  static JournalError io_error(std::error_code ec, std::string detail = {}) { return {Kind::Io, ec, std::move(detail)}; }
  static JournalError lock() { return {Kind::Lock, {}, {}}; }
  // "invalid meeting id", "meeting journal lock", or the I/O error's text.
  std::string display() const;
};

template <typename T>
using JournalResult = tl::expected<T, JournalError>;

// One chunk of a chunk folder: its sequence number and its description file.
struct Chunk {
  uint64_t seq = 0;
  std::filesystem::path description;
  std::filesystem::path audio() const;  // the description with the extension "wav"
};

// The chunks in one folder, by ascending sequence number: every "<n>.json"
// whose stem is an unsigned 64-bit decimal (a leading "+" allowed). An
// unlistable folder gives none.
std::vector<Chunk> audio_chunks(const std::filesystem::path& dir);

inline constexpr std::string_view kJournalLockName = "meeting journal lock";

class Journal {
 public:
  using Guard = base::NamedMutex<std::monostate>::Guard;

  // `dir` is the "meetings" folder of the data directory; created on first write.
  explicit Journal(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }
  // Paths only: nothing is created or looked up.
  std::filesystem::path record_path(std::string_view client_id) const;
  std::filesystem::path segments_path(std::string_view client_id) const;
  std::filesystem::path audio_dir(std::string_view client_id) const;
  std::filesystem::path unsent_dir(std::string_view client_id) const;

  // The journal lock, for callers that load, change and save one record in one
  // step (with `load` and `save_unlocked`). Not re-entrant.
  tl::expected<Guard, base::LockError> lock();

  // --- records ---
  // The record, or none when it is missing, unreadable or does not parse.
  std::optional<Record> load(std::string_view client_id) const;
  // Writes the record (fsynced temporary file, then rename). The caller holds
  // the lock. Failures are logged.
  void save_unlocked(const Record& record);
  void save(const Record& record);
  // Deletes every file of the meeting; failures are ignored. Never follows a
  // symbolic link: a link in place of a file or folder is removed itself.
  void forget(std::string_view client_id);

  // --- transcript ---
  // Appends one segment line (repairing a torn last line first) and flushes it
  // to the disk before returning.
  JournalResult<void> append_segment(std::string_view client_id, const json::Value& segment);
  // Every line that parses as JSON, in file order; a missing file is none. A
  // file that exists but cannot be read is an error, never "no segments".
  JournalResult<std::vector<json::Value>> segments(std::string_view client_id) const;

  // --- audio chunks ---
  std::vector<Chunk> audio_chunks(std::string_view client_id) const;
  std::vector<Chunk> unsent_chunks(std::string_view client_id) const;
  // For a description whose audio file is missing: joins the pair in the
  // unsent folder when the audio lies in the other folder (true), else deletes
  // the description (false).
  bool mend_chunk(std::string_view client_id, const std::filesystem::path& description);
  // Deletes the description, then the audio file (whose failure is ignored).
  JournalResult<void> remove_audio_chunk(const std::filesystem::path& description, const std::filesystem::path& audio);
  // Moves the pair into the unsent folder: the audio first, then the description.
  JournalResult<void> set_aside_audio_chunk(std::string_view client_id, const std::filesystem::path& description,
                                            const std::filesystem::path& audio);
  // True when the server lacks something of the meeting: unsent segment lines,
  // a new chunk or a set-aside chunk. An unreadable transcript counts as unsent.
  bool holds_unsent(const Record& record) const;

  // --- queries and recovery (meeting/queries.cpp) ---
  // Every valid record file, in directory order.
  std::vector<Record> records() const;
  // One row per record of the account (owner, server), in `records` order.
  std::vector<json::Value> pending(std::string_view owner, std::string_view base_url) const;
  // Start-up repair: clears every back-off, then closes recordings that a
  // crash left open, except the one named by `recording_now` (still running).
  void recover(base::DateTime now, std::optional<std::string_view> recording_now = std::nullopt);
  void clear_backoff(std::string_view owner, std::string_view base_url);
  // Forgets a meeting whose server note is gone and that holds nothing unsent
  // (false); otherwise marks it and delays it by `delay_seconds` (true).
  bool note_gone(const Record& record, int64_t delay_seconds, base::DateTime now);
  // The highest sequence number in the transcript and both chunk folders.
  std::optional<uint64_t> last_seq(std::string_view client_id) const;

  // --- changes of one or two members, for the upload (meeting/changes.cpp) ---
  // Each loads the record under the lock, changes the named members and saves
  // it; none when the record is gone (nothing is written).
  std::optional<Record> settle_note_check(std::string_view client_id, std::optional<json::Value> input);
  std::optional<Record> discard_pending_mark(std::string_view client_id);
  std::optional<Record> clear_sent_mark(std::string_view client_id, const json::Value& sent);
  std::optional<Record> set_note_created(std::string_view client_id, std::string note_id);
  std::optional<Record> count_skipped(std::string_view client_id);
  std::optional<Record> set_retry_after(std::string_view client_id, std::string when);
  std::optional<Record> set_cloud_error(std::string_view client_id, std::string code);
  std::optional<Record> clear_cloud_error(std::string_view client_id);
  std::optional<Record> set_sent(std::string_view client_id, uint64_t sent);
  std::optional<Record> set_uploaded(std::string_view client_id);
  std::optional<Record> set_cloud_offline(std::string_view client_id);

  // --- diagnostics (meeting/telemetry.cpp) ---
  std::filesystem::path diagnostics_dir() const { return dir_ / ".diagnostics"; }
  void save_diagnostic(std::string_view owner, std::string_view base_url, std::string_view platform,
                       json::Value event, std::optional<std::string> stem = std::nullopt);
  void lag_diagnostic(const Record& record, std::string_view base_url, double seconds);
  void capture_diagnostic(std::string_view owner, std::string_view base_url, std::string_view platform,
                          std::string_view code);
  void startup_failed(std::string_view owner, std::string_view base_url, std::string_view platform,
                      std::string_view code);
  void recording_diagnostic(const Record& record, bool failed);
  std::optional<std::string> diagnostic_device();
  struct PendingDiagnostic {
    std::filesystem::path path;
    json::Value event;
  };
  std::vector<PendingDiagnostic> pending_diagnostics(std::string_view owner, std::string_view base_url,
                                                     std::string_view platform) const;
  double backlog_seconds(std::string_view owner, std::string_view base_url) const;

  // Loads the record under the lock, applies `edit` and saves it; none (and
  // nothing written) when the record is gone.
  std::optional<Record> change(std::string_view client_id, const std::function<void(Record&)>& edit);

 private:
  void save_locked(const Record& record);  // the body of save_unlocked

  std::filesystem::path dir_;
  base::NamedMutex<std::monostate> lock_{kJournalLockName};
};

// --- record-level helpers shared by the upload and recorder control ---

// "meeting-" and a new lower-case hyphenated version 4 UUID.
std::string new_client_id();
// A client id: an optional "meeting-" prefix, then a UUID as 32 hex digits,
// hyphenated 8-4-4-4-12, that form in braces, or "urn:uuid:" and that form.
bool valid_recording_id(std::string_view text);
// A UUID in one of those forms, without any prefix.
bool is_uuid(std::string_view text);
// The UUID of a valid id, lower-case hyphenated.
std::optional<std::string> recording_uuid(std::string_view client_id);
// The record's server: its "baseUrl", or the built-in address when absent.
std::string record_server(const Record& record);
// The best estimate of when an interrupted recording ended.
base::DateTime recovered_end(const Journal& journal, const Record& record, base::DateTime now);
// Marks the record finished at `end` (in memory only).
void finish_record(Record& record, base::DateTime end);
// True when no back-off holds the record back at `now`.
bool due(const Record& record, base::DateTime now);
// Removes "pendingMark" when it equals `value` (in memory only).
void clear_pending_mark(Record& record, const json::Value& value);
// The RFC 3339 text of an instant ("Z" for UTC, fraction only when not zero).
std::string rfc3339(base::DateTime when);

}  // namespace quillet::meeting
