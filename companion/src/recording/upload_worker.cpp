#include "recording/upload_worker.h"

#include "app/state.h"
#include "base/log.h"
#include "recording/journal_changes.h"
#include "recording/ops.h"
#include "meeting/upload.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/time.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quillet::recorder {

namespace {

using api::ApiError;
using Kind = ApiError::Kind;
using meeting::Record;

constexpr std::chrono::seconds kRateLimitedDelay{60};
constexpr std::chrono::seconds kCreditsDelay{600};
constexpr std::chrono::seconds kDiagnosticsTimeout{5};
constexpr int64_t kNoteGoneDelaySeconds = 3600;

bool of_server(const Record& record, std::string_view base_url) { return meeting::record_server(record) == base_url; }

std::string later(base::DateTime now, std::chrono::seconds delay) {
  return meeting::rfc3339(base::DateTime::from_unix(now.unix_seconds() + delay.count(), now.nanos()));
}

// The journal folder of the diagnostics exists once a meeting of this account
// was recorded; before that nothing is collected for it.
void ensure_diagnostics_dir(meeting::Journal& journal, const std::string& owner, const std::string& base_url) {
  std::error_code ec;
  if (std::filesystem::exists(journal.diagnostics_dir(), ec)) return;
  for (const Record& record : journal.records()) {
    if (record.owner == owner && of_server(record, base_url)) {
      std::filesystem::create_directories(journal.diagnostics_dir(), ec);
      return;
    }
  }
}

api::Task<void> send_diagnostics(meeting::Journal& journal, meeting::upload::MeetingHost& host,
                                 const api::ApiClient& client, const std::string& owner) {
  const std::string base_url = client.base_url();
  ensure_diagnostics_dir(journal, owner, base_url);
  auto device = journal.diagnostic_device();
  if (!device) co_return;
  auto pending = journal.pending_diagnostics(owner, base_url, meeting::kPlatform);
  json::Value events = json::Value::array();
  for (const auto& item : pending) events.push_back(item.event);
  const double backlog = journal.backlog_seconds(owner, base_url);
  json::Value report = json::Value::object();
  report["backlogSeconds"] = std::isfinite(backlog) ? json::Value(backlog) : json::Value(nullptr);
  report["deviceId"] = *device;
  report["events"] = std::move(events);
  report["platform"] = meeting::kPlatform;
  auto sent = co_await api::send_json(client, "POST", "/api/meetings/diagnostics", kDiagnosticsTimeout,
                                      std::move(report));
  const bool still_ours = co_await host.require_account(client, owner);
  if (!still_ours || !sent) co_return;
  for (const auto& item : pending) {
    std::error_code ec;
    std::filesystem::remove(item.path, ec);
  }
}

enum class NoteCheck { Upload, Skip, EndPass };

// Whether a finished meeting's note is still there to upload into.
api::Task<NoteCheck> check_note(meeting::Journal& journal, const api::ApiClient& client, const Record& record,
                                base::DateTime now) {
  if (record.note_gone && !meeting::due(record, now)) co_return NoteCheck::Skip;
  auto note = co_await client.get_note(*record.note_id);
  if (note) {
    if (note->deleted_at) co_return NoteCheck::Skip;  // in the trash: kept, not uploaded
    if (record.note_gone) {
      QLOG_INFO(kLog, "meeting {}: note is back, uploading", record.client_id);
      clear_note_gone(journal, record.client_id);
    }
    co_return NoteCheck::Upload;
  }
  switch (note.error().kind) {
    case Kind::NotFound:
      if (journal.note_gone(record, kNoteGoneDelaySeconds, now)) {
        QLOG_WARN(kLog, "meeting {}: note is gone, its unsent part kept", record.client_id);
      } else {
        QLOG_INFO(kLog, "meeting {}: note is gone, forgetting it", record.client_id);
      }
      co_return NoteCheck::Skip;
    case Kind::Offline:
    case Kind::Unauthorized:
      co_return NoteCheck::EndPass;
    default:
      co_return NoteCheck::Upload;
  }
}

// Records the outcome of one upload; false ends the pass.
bool settle_upload(meeting::Journal& journal, const Record& record, const api::ApiResult<bool>& outcome,
                   base::DateTime now) {
  const uint32_t failures = record.failures;
  if (outcome) {
    if (*outcome) {
      back_off(journal, record.client_id, failures, later(now, back_off_delay(failures)));
    } else {
      clear_back_off(journal, record.client_id);
    }
    return true;
  }
  const ApiError& error = outcome.error();
  switch (error.kind) {
    case Kind::Offline:
    case Kind::Unauthorized:
      return false;
    case Kind::NotFound:
      break;
    case Kind::RateLimited:
      back_off(journal, record.client_id, failures, later(now, kRateLimitedDelay));
      break;
    case Kind::CreditsExhausted:
      back_off(journal, record.client_id, failures, later(now, kCreditsDelay));
      break;
    default:
      back_off(journal, record.client_id, failures, later(now, back_off_delay(failures)));
      break;
  }
  QLOG_WARN(kLog, "meeting upload: {}", error.display());
  return true;
}

}  // namespace

api::Task<void> wait_for_wake(runtime::WakeSignal& wake, std::chrono::steady_clock::duration limit) {
  co_await runtime::with_timeout(limit, wake.wait());
}

std::chrono::seconds back_off_delay(uint32_t failures) {
  const uint32_t doublings = std::min<uint32_t>(failures, 6);
  return std::min(std::chrono::seconds(15) * (int64_t{1} << doublings), kCreditsDelay);
}

api::Task<void> upload_pass(App& app, UploadSite& site, meeting::upload::MeetingHost& host, base::DateTime now) {
  auto owner = app.state.owner();
  if (!owner) co_return;
  meeting::Journal& journal = site.journal();
  const api::ApiClient client = app.state.client().snapshot_in(std::nullopt);
  const bool ours = co_await host.require_account(client, *owner);
  if (ours) co_await send_diagnostics(journal, host, client, *owner);

  const std::string& base_url = app.state.base_url();
  for (const Record& listed : journal.records()) {
    if (listed.owner != *owner || !of_server(listed, base_url)) continue;
    const api::ApiClient meeting_client = app.state.client().snapshot_in(site.workspace_of(listed.client_id));
    if (listed.note_id) site.remember_note(listed.client_id, *listed.note_id);
    if (listed.note_id && listed.finished && !listed.pending_check) {
      const NoteCheck check = co_await check_note(journal, meeting_client, listed, now);
      if (check == NoteCheck::EndPass) co_return;
      if (check == NoteCheck::Skip) continue;
    }
    // The check may have changed the record (a note that came back).
    auto record = journal.load(listed.client_id);
    if (!record || !meeting::due(*record, now)) continue;
    auto outcome = co_await meeting::upload::upload_meeting(host, meeting_client, journal, *record);
    if (!settle_upload(journal, *record, outcome, now)) co_return;
  }
}

api::Task<void> upload_worker(App& app, UploadSite& site, meeting::upload::MeetingHost& host) {
  site.journal().recover(base::DateTime::now_utc());
  site.sweep_workspaces();
  for (;;) {
    co_await wait_for_wake(site.upload_wake(), kUploadPassEvery);
    co_await upload_pass(app, site, host, base::DateTime::now_utc());
  }
}

}  // namespace quillet::recorder
