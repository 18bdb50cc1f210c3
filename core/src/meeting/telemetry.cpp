// Diagnostics about recordings, each saved as a small file in the journal's
// ".diagnostics" folder until the upload worker sends it: transcript lag,
// capture failures and how each recording ended; plus the device id and the
// seconds of audio that still wait to be uploaded.
#include "base/file_replace.h"
#include "base/log.h"
#include "meeting/journal.h"
#include "meeting/journal_files.h"
#include "meeting/json_numbers.h"
#include "meeting/pending.h"
#include "store/ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillet::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTelemetryLog = "quillet_core::meeting::telemetry";
// Once the folder holds more than 2000 entries, new diagnostics of kinds other than recording are
// dropped.
constexpr size_t kMaxEntries = 2000;
// Cap of 4 KiB on a saved diagnostic file that is read back.
constexpr uint64_t kMaxFileBytes = 4096;
// One week; older diagnostics are deleted when the folder is listed.
constexpr int64_t kMaxAgeSeconds = 604'800;
// At most 50 diagnostics are returned per listing, recording outcomes first.
constexpr size_t kMaxReturned = 50;
// Temporary files older than one hour are deleted when the folder is listed.
constexpr int64_t kStaleTempSeconds = 3600;
constexpr std::string_view kKindRecording = "recording";

// The platforms whose diagnostics the server takes; this program writes "linux".
bool known_platform(std::string_view platform) {
  static constexpr std::array<std::string_view, 3> kKnown = {"ios", "android", "linux"};
  return std::find(kKnown.begin(), kKnown.end(), platform) != kKnown.end();
}

// A stem names a file directly in the folder: no separator, no leading dot.
bool safe_stem(std::string_view stem) {
  return !stem.empty() && stem.front() != '.' && stem.find('/') == std::string_view::npos &&
         stem.find('\0') == std::string_view::npos;
}

// Maps a capture error code to the coarse reason that is sent; an unknown code becomes "other".
std::string_view failure_stage(std::string_view code) {
  struct Stage {
    std::string_view code, reason;
  };
  static constexpr Stage kStages[] = {
      {"mic_lost", "microphone"},           {"mic_failed", "microphone"},
      {"no_answer", "startup"},             {"mic_denied", "permission"},
      {"speech_denied", "permission"},      {"system_denied", "permission"},
      {"interrupted", "interrupted"},       {"recognizer_failed", "recognizer"},
      {"language_unavailable", "recognizer"}, {"recognizer_unavailable", "recognizer"},
      {"audio_save_failed", "audio_save"},  {"system_unavailable", "system_audio"},
  };
  for (const Stage& s : kStages) {
    if (s.code == code) return s.reason;
  }
  return "other";
}

// Counts every entry, temporary files included; an error stops the count and stays in ec for the
// caller.
size_t count_entries(const fs::path& dir, std::error_code& ec) {
  size_t count = 0;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
  return count;
}

// Age by modification time against the current UTC clock; negative for a file dated in the future.
int64_t age_seconds(const struct stat& st) {
  return base::DateTime::now_utc().unix_seconds() - static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace

// Saves one event under the journal lock as <stem>.json through replace_file with a .tmp sibling.
// Events from unknown platforms, and events that are not objects, are dropped without a word. The
// stem defaults to the event's id, which gets a fresh UUID when missing or not text, so saves with
// the same stem replace one file.
void Journal::save_diagnostic(std::string_view owner, std::string_view base_url, std::string_view platform,
                              json::Value event, std::optional<std::string> stem) {
  if (!known_platform(platform) || !event.is_object()) return;
  auto guard = lock();
  if (!guard) {
    QLOG_WARN(kTelemetryLog, "meeting diagnostics save: {}", guard.error().message());
    return;
  }
  const fs::path dir = diagnostics_dir();
  if (auto made = base::create_folders(dir); !made) {
    QLOG_WARN(kTelemetryLog, "meeting diagnostics save: {}", made.error().message());
    return;
  }
  if (!event.contains("id") || !event["id"].is_string()) event["id"] = store::ids::uuid_v4();
  const std::string name = stem ? *stem : event["id"].get<std::string>();
  if (!safe_stem(name)) return;
  const fs::path path = dir / (name + ".json");
  // The limit applies only to a new file of a kind other than recording; overwriting an existing
  // stem skips the count. Example: at 2000 entries one more is written, and at 2001 the save is
  // dropped.
  if (!event.contains("kind") || event["kind"] != kKindRecording) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
      size_t entries = count_entries(dir, ec);
      if (ec) {
        QLOG_WARN(kTelemetryLog, "meeting diagnostics save: {}", ec.message());
        return;
      }
      if (entries > kMaxEntries) return;
    }
  }
  // The save time replaces any "at" from the caller; pending_diagnostics ages events by it.
  event["at"] = base::DateTime::now_utc().to_rfc3339().value_or("");
  telemetry::Pending envelope{std::string(owner), std::string(base_url), std::string(platform), std::move(event)};
  if (auto saved = base::replace_file(path, dir / (name + ".tmp"), envelope.to_json()); !saved) {
    QLOG_WARN(kTelemetryLog, "meeting diagnostics save: {}", saved.error().message());
  }
}

// The stem "lag-" plus the client id without its prefix is reused, so a later lag report replaces
// the earlier one for the same recording. Non-finite seconds are sent as null.
void Journal::lag_diagnostic(const Record& record, std::string_view base_url, double seconds) {
  json::Value event{{"kind", "transcript_lag"}, {"seconds", std::isfinite(seconds) ? json::Value(seconds) : json::Value()}};
  std::string_view id = record.client_id;
  if (id.substr(0, 8) == "meeting-") id.remove_prefix(8);
  save_diagnostic(record.owner, base_url, record.platform, std::move(event), "lag-" + std::string(id));
}

void Journal::capture_diagnostic(std::string_view owner, std::string_view base_url, std::string_view platform,
                                 std::string_view code) {
  // No stem is given, so each capture error gets a fresh id and its own file.
  save_diagnostic(owner, base_url, platform, json::Value{{"kind", "capture_error"}, {"reason", failure_stage(code)}});
}

// Reports a failed start twice: once as a capture error with its reason, and once as a zero-second
// failed recording.
void Journal::startup_failed(std::string_view owner, std::string_view base_url, std::string_view platform,
                             std::string_view code) {
  capture_diagnostic(owner, base_url, platform, code);
  save_diagnostic(owner, base_url, platform,
                  json::Value{{"kind", kKindRecording}, {"outcome", "failed"}, {"seconds", 0}});
}

// Uses the recording's normalised UUID as both the event id and the file stem, so a second report
// for the same recording replaces the first. Records with no platform or an invalid id are
// skipped, and the duration is clamped to 0..86,400 seconds.
void Journal::recording_diagnostic(const Record& record, bool failed) {
  if (record.platform.empty()) return;
  auto uuid = recording_uuid(record.client_id);
  if (!uuid) return;
  const int64_t seconds = std::clamp<int64_t>(record.duration_sec.value_or(0), 0, 86'400);
  json::Value event{{"id", *uuid}, {"kind", kKindRecording}, {"outcome", failed ? "failed" : "completed"},
                    {"seconds", seconds}};
  save_diagnostic(record.owner, record_server(record), record.platform, std::move(event), *uuid);
}

// Returns the device id kept in .diagnostics/device, making a new one when the file is missing,
// over 64 bytes, or not a UUID. Gives none when the folder does not exist yet, so nothing is
// created here, or when the write fails.
std::optional<std::string> Journal::diagnostic_device() {
  auto guard = lock();
  if (!guard) return std::nullopt;
  const fs::path dir = diagnostics_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  if (auto text = files::read_regular(dir / "device", 64); text && is_uuid(*text)) return *text;
  std::string id = store::ids::uuid_v4();
  if (!base::replace_file(dir / "device", dir / "device.tmp", id)) return std::nullopt;
  return id;
}

// Lists events waiting to be sent for one account and platform, cleaning the folder as it goes.
// Stale temporaries, unparsable envelopes and events older than a week are deleted whatever
// account they belong to. An event without a parsable "at" is skipped but kept.
std::vector<Journal::PendingDiagnostic> Journal::pending_diagnostics(std::string_view owner, std::string_view base_url,
                                                                     std::string_view platform) const {
  std::vector<PendingDiagnostic> out;
  const auto now = base::DateTime::now_utc();
  std::error_code ec;
  fs::directory_iterator it(diagnostics_dir(), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string ext = path.extension().native();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A temporary file left by a save that failed half-way is never read
    // back; once stale it only counts against the limit, so it goes.
    if (ext == ".tmp") {
      if (age_seconds(st) > kStaleTempSeconds) ::unlink(path.c_str());
      continue;
    }
    // Checking the size from lstat first skips a large file without opening it; read_regular
    // checks the limit again after opening.
    if (ext != ".json" || path.stem().empty() || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) continue;
    auto text = files::read_regular(path, kMaxFileBytes);
    if (!text) continue;
    auto envelope = telemetry::Pending::from_json(*text);
    if (!envelope) {
      // It would never be sent nor expire, and would hold a place for ever.
      ::unlink(path.c_str());
      continue;
    }
    const json::Value& event = envelope->event;
    if (!event.is_object() || !event.contains("at") || !event["at"].is_string()) continue;
    auto at = base::DateTime::parse(event["at"].get<std::string>());
    if (!at) continue;
    if (now.unix_seconds() - at->unix_seconds() > kMaxAgeSeconds) {
      ::unlink(path.c_str());
      continue;
    }
    if (envelope->owner != owner || envelope->base_url != base_url || envelope->platform != platform) continue;
    out.push_back({path, event});
  }
  // Moves recording outcomes to the front while keeping directory order within each group, so the
  // cut to 50 drops other kinds first.
  std::stable_partition(out.begin(), out.end(), [](const PendingDiagnostic& d) {
    return d.event.contains("kind") && d.event["kind"] == kKindRecording;
  });
  if (out.size() > kMaxReturned) out.resize(kMaxReturned);
  return out;
}

// Counts the seconds of audio still waiting for one account: each pending chunk adds endMs −
// startMs clamped to 0..30 s, and the total is capped at 30 days (2,592,000 s).
double Journal::backlog_seconds(std::string_view owner, std::string_view base_url) const {
  double total = 0;
  for (const Record& r : records()) {
    if (r.owner != owner || record_server(r) != base_url) continue;
    for (const Chunk& chunk : audio_chunks(r.client_id)) {
      auto text = files::read_regular(chunk.description, 65'536);
      if (!text) continue;
      auto d = json::Value::parse(*text, nullptr, false);
      if (!d.is_object() || !d.contains("startMs") || !d.contains("endMs")) continue;
      auto start = signed_integer(d["startMs"]);
      auto end = signed_integer(d["endMs"]);
      if (!start || !end) continue;
      // The difference is taken in 128 bits, so extreme 64-bit values cannot overflow before the
      // clamp. Example: startMs 1000 and endMs 46,000 give 45,000, which counts as 30 s.
      const __int128 diff = static_cast<__int128>(*end) - *start;
      const int64_t span = static_cast<int64_t>(std::clamp<__int128>(diff, 0, 30'000));
      total += static_cast<double>(span) / 1000.0;
    }
  }
  return std::min(total, 2'592'000.0);
}

}  // namespace quillet::meeting
