// What looks at more than one file of the journal: the list of records, the
// pending rows, the back-off, the start-up recovery, and the record-level
// helpers that the upload and recorder control share.
#include "api/client.h"
#include "meeting/journal.h"
#include "meeting/journal_files.h"
#include "meeting/json_numbers.h"
#include "store/ids.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace quillet::meeting {

namespace fs = std::filesystem;

namespace {

// Prefix of every client id; without_prefix strips it before UUID checks, and the lag diagnostic
// stem drops it.
constexpr std::string_view kPrefix = "meeting-";
// Cap of 64 KiB on a chunk description file read in recovered_end.
constexpr uint64_t kDescriptionLimit = 65'536;

// True for empty text as well, since all_of over nothing holds; uuid_digits calls it only on 32
// characters.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The 32 hex digits of a UUID in one of its textual forms.
std::optional<std::string> uuid_digits(std::string_view text) {
  // Accepted forms by length: 45 with a case-sensitive "urn:uuid:" prefix, 38 in braces, 32 bare
  // digits, and 36 with hyphens at offsets 8, 13, 18 and 23. Example: "{…36 chars…}" becomes its
  // inner 36 characters and then 32 digits.
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  // The bare form is returned as written, keeping its letter case.
  if (text.size() == 32) return is_hex(text) ? std::optional<std::string>(text) : std::nullopt;
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
    } else {
      digits.push_back(text[i]);
    }
  }
  return is_hex(digits) ? std::optional<std::string>(digits) : std::nullopt;
}

// Removes one leading "meeting-"; an id without it passes through unchanged, so a bare UUID is
// also a valid recording id.
std::string_view without_prefix(std::string_view id) {
  if (id.size() > kPrefix.size() - 1 && id.substr(0, kPrefix.size()) == kPrefix) id.remove_prefix(kPrefix.size());
  return id;
}

// Adds milliseconds while keeping nanos within 0..999,999,999. Example: nanos 100,000,000 and −250
// ms gives −150,000,000, which borrows one second and becomes 850,000,000; nanos 900,000,000 and
// 250 ms carries one second and leaves 150,000,000.
base::DateTime plus_millis(base::DateTime t, int64_t millis) {
  int64_t nanos = static_cast<int64_t>(t.nanos()) + (millis % 1000) * 1'000'000;
  int64_t seconds = t.unix_seconds() + millis / 1000 + nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return base::DateTime::from_unix(seconds, static_cast<uint32_t>(nanos), t.offset_seconds());
}

// An absent base_url counts as the built-in server, through record_server.
bool of_account(const Record& record, std::string_view owner, std::string_view base_url) {
  return record.owner == owner && record_server(record) == base_url;
}

// A valid end of a recording: whole milliseconds within 24 hours.
std::optional<int64_t> valid_end(const json::Value& value) {
  // Example: 0 and 86,400,001 are rejected while 1 and 86,400,000 are accepted; floats and
  // negative values fail earlier in non_negative_integer.
  auto n = non_negative_integer(value);
  if (!n || *n < 1 || *n > 86'400'000) return std::nullopt;
  return static_cast<int64_t>(*n);
}

}  // namespace

// If even the UTC form cannot be written, the result is empty text.
std::string rfc3339(base::DateTime when) {
  auto text = when.to_rfc3339();
  if (text) return std::move(*text);
  // An offset with seconds cannot be written; the instant in UTC can.
  return when.with_offset(0).to_rfc3339().value_or("");
}

// A fresh id is "meeting-" plus a version 4 UUID, a form that valid_recording_id accepts.
std::string new_client_id() { return std::string(kPrefix) + store::ids::uuid_v4(); }

bool is_uuid(std::string_view text) { return uuid_digits(text).has_value(); }

bool valid_recording_id(std::string_view text) { return uuid_digits(without_prefix(text)).has_value(); }

// Normalises any accepted form to lowercase 8-4-4-4-12 with hyphens, so "meeting-{ABCDEF01-…}" and
// "abcdef01…" give the same text.
std::optional<std::string> recording_uuid(std::string_view client_id) {
  auto digits = uuid_digits(without_prefix(client_id));
  if (!digits) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < digits->size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>((*digits)[i]))));
  }
  return out;
}

std::string record_server(const Record& record) {
  return record.base_url ? *record.base_url : std::string(api::kBuiltInBaseUrl);
}

// Scans the journal folder for "<stem>.json" files. Unreadable, unparsable and invalid-id files
// are skipped without a word. A record counts only when its client id equals the file stem
// exactly, so a copy saved under another name is ignored. A folder that will not open gives an
// empty list, and an iteration error ends the scan with what was found so far.
std::vector<Record> Journal::records() const {
  std::vector<Record> out;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    auto dot = name.rfind('.');
    // Skips names without a dot, names whose only dot comes first, and other extensions; the
    // extension is the text after the last dot.
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    // Opened without following a link, regular files of at most 1 MiB only.
    auto text = files::read_regular(it->path(), files::kRecordLimit);
    if (!text) continue;
    auto record = Record::from_json(*text);
    if (!record || !valid_recording_id(record->client_id)) continue;
    if (name.compare(0, dot, record->client_id) != 0 || record->client_id.size() != dot) continue;
    out.push_back(std::move(*record));
  }
  return out;
}

// Builds one row per record of the account; absent optional fields become JSON null, and a missing
// transcript counts as zero segments.
std::vector<json::Value> Journal::pending(std::string_view owner, std::string_view base_url) const {
  std::vector<json::Value> rows;
  for (const Record& r : records()) {
    if (!of_account(r, owner, base_url)) continue;
    auto lines = segments(r.client_id);
    json::Value row = json::Value::object();
    row["clientId"] = r.client_id;
    row["note"] = r.note_id ? json::Value(*r.note_id) : json::Value();
    row["startedAt"] = r.started_at;
    row["finished"] = r.finished;
    row["uploaded"] = r.uploaded;
    row["noteGone"] = r.note_gone;
    row["sent"] = r.sent;
    row["segments"] = lines ? lines->size() : 0;
    row["pendingAudio"] = audio_chunks(r.client_id).size();
    row["unsent"] = unsent_chunks(r.client_id).size();
    row["cloudError"] = r.cloud_error ? json::Value(*r.cloud_error) : json::Value();
    row["retryAfter"] = r.retry_after ? json::Value(*r.retry_after) : json::Value();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs two passes over fresh listings. The first clears the back-off of every record, whatever its
// account. The second closes each unfinished record except the one being recorded now, ending it
// at recovered_end and reporting a failed recording and an "interrupted" capture error.
void Journal::recover(base::DateTime now, std::optional<std::string_view> recording_now) {
  for (const Record& listed : records()) {
    if (listed.failures == 0 && !listed.retry_after) continue;
    change(listed.client_id, [](Record& r) {
      r.failures = 0;
      r.retry_after.reset();
    });
  }
  for (const Record& listed : records()) {
    if (listed.finished || (recording_now && listed.client_id == *recording_now)) continue;
    // Reloaded under the lock, so that nothing written since the listing is lost.
    bool closed_now = false;
    auto closed = change(listed.client_id, [&](Record& r) {
      if (r.finished) return;
      finish_record(r, recovered_end(*this, r, now));
      closed_now = true;
    });
    // Diagnostics follow only a close made by this call, not a change that failed or a record
    // found already finished when reloaded.
    if (!closed || !closed_now) continue;
    recording_diagnostic(*closed, /*failed*/ true);
    capture_diagnostic(closed->owner, record_server(*closed), closed->platform, "interrupted");
  }
}

void Journal::clear_backoff(std::string_view owner, std::string_view base_url) {
  for (const Record& listed : records()) {
    if (!of_account(listed, owner, base_url)) continue;
    change(listed.client_id, [](Record& r) {
      r.failures = 0;
      r.retry_after.reset();
    });
  }
}

// With nothing left to send, the record is forgotten and false is returned. Otherwise it is kept,
// marked note-gone and retried later. Example: delay 300 at 12:00:00Z gives retryAfter 12:05:00Z,
// always written in UTC.
bool Journal::note_gone(const Record& record, int64_t delay_seconds, base::DateTime now) {
  if (!holds_unsent(record)) {
    forget(record.client_id);
    return false;
  }
  const std::string retry = rfc3339(plus_millis(now.with_offset(0), delay_seconds * 1000));
  change(record.client_id, [&](Record& r) {
    r.note_gone = true;
    r.retry_after = retry;
  });
  return true;
}

// Takes the highest sequence number across transcript lines, pending audio chunks and unsent
// chunks; none when none of them has one. A line whose "seq" is not a non-negative integer is
// ignored.
std::optional<uint64_t> Journal::last_seq(std::string_view client_id) const {
  std::optional<uint64_t> best;
  auto consider = [&](uint64_t seq) { best = best ? std::max(*best, seq) : seq; };
  if (auto lines = segments(client_id)) {
    for (const auto& line : *lines) {
      if (line.is_object() && line.contains("seq")) {
        if (auto seq = non_negative_integer(line["seq"])) consider(*seq);
      }
    }
  }
  for (const Chunk& c : audio_chunks(client_id)) consider(c.seq);
  for (const Chunk& c : unsent_chunks(client_id)) consider(c.seq);
  return best;
}

// Picks the end of an interrupted recording: its start plus the largest valid endMs from
// transcript lines or matching chunk descriptions, or else the transcript file's modification
// time, or else now.
base::DateTime recovered_end(const Journal& journal, const Record& record, base::DateTime now) {
  std::optional<int64_t> end_ms;
  auto consider = [&](const json::Value& value) {
    if (auto ms = valid_end(value)) end_ms = end_ms ? std::max(*end_ms, *ms) : *ms;
  };
  if (auto lines = journal.segments(record.client_id)) {
    for (const auto& line : *lines) {
      if (line.is_object() && line.contains("endMs")) consider(line["endMs"]);
    }
  }
  for (const Chunk& chunk : journal.audio_chunks(record.client_id)) {
    auto text = files::read_regular(chunk.description, kDescriptionLimit);
    if (!text) continue;
    auto description = json::Value::parse(*text, nullptr, false);
    if (!description.is_object() || !description.contains("seq")) continue;
    // A description whose seq differs from the chunk's file-name number is ignored, so a misplaced
    // file cannot push the end later.
    if (non_negative_integer(description["seq"]) != chunk.seq || !description.contains("endMs")) continue;
    consider(description["endMs"]);
  }
  auto started = base::DateTime::parse(record.started_at);
  // An unparsable start falls through to the file time, even when an end offset is known.
  if (end_ms && started) return plus_millis(*started, *end_ms);
  struct stat st;
  if (::stat(journal.segments_path(record.client_id).c_str(), &st) == 0) {
    // No offset is given here; finish_record applies the record's own offset afterwards.
    return base::DateTime::from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  }
  return now;
}

// Keeps an existing endedAt and sets durationSec to whole seconds from start to end, floored at
// zero. Example: start 10:00:00.800 and end 10:00:02.300 differ by 1.5e9 ns, giving 1 second.
void finish_record(Record& record, base::DateTime end) {
  // An offset beyond ±93,599 seconds (just under 26 hours) falls back to UTC.
  const int32_t offset = record.offset_sec >= -93'599 && record.offset_sec <= 93'599 ? record.offset_sec : 0;
  end = end.with_offset(offset);
  record.finished = true;
  if (!record.ended_at) record.ended_at = rfc3339(end);
  if (auto started = base::DateTime::parse(record.started_at)) {
    const int64_t nanos = (end.unix_seconds() - started->unix_seconds()) * 1'000'000'000 +
                          (static_cast<int64_t>(end.nanos()) - static_cast<int64_t>(started->nanos()));
    record.duration_sec = std::max<int64_t>(0, nanos / 1'000'000'000);
  }
}

// A record with no retryAfter, or with one that does not parse, is due now.
bool due(const Record& record, base::DateTime now) {
  if (!record.retry_after) return true;
  auto after = base::DateTime::parse(*record.retry_after);
  return !after || now >= *after;
}

// Clears the mark only if it still equals the value just handled, so a newer mark set in the
// meantime survives.
void clear_pending_mark(Record& record, const json::Value& value) {
  if (record.pending_mark && json::same(*record.pending_mark, value)) record.pending_mark.reset();
}

}  // namespace quillet::meeting
