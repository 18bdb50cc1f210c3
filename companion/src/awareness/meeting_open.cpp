/*
 * Keeps the meeting-open operations in a locked map by id, each behind its own lock, and checks
 * every window's request against the credentials its operation began with. Opening either brings a
 * still unaccepted window forward, or opens, records and stores a new one before loading its page.
 * That page then reads the preparation, accepts it and reports timings, each found by window
 * label; a reset tears every window down.
 */
#include "awareness/meeting_open.h"

#include "app/state.h"
#include "app/timing.h"

#include <algorithm>
#include <limits>

namespace quillet::meeting_open {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

error::IpcError lock_failed(const base::LockError& error) { return error::IpcError::internal(error.message()); }

}  // namespace

// Example: "0123abcd-0000-4000-8000-00000000000f" passes, as does its upper-case form; a hyphen
// elsewhere or a 35-byte id fails.
bool is_operation_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : !is_hex_digit(id[i])) return false;
  }
  return true;
}

// A valid id has 32 digits, so 24 remain; 8 digits or fewer give an empty string.
std::string note_id_of(std::string_view operation_id) {
  std::string digits;
  std::ranges::copy_if(operation_id, std::back_inserter(digits), [](char c) { return c != '-'; });
  return digits.size() > 8 ? digits.substr(8) : std::string();
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point now,
                         std::uint64_t click_ms) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  const std::uint64_t ms = since > 0 ? static_cast<std::uint64_t>(since) : 0;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping: with click_ms 500 and ms within 500 of the maximum, the result
  // is the maximum.
  return ms > most - click_ms ? most : ms + click_ms;
}

MeetingOpens::MeetingOpens(MeetingWindows& windows, Clock clock) : windows_(windows), clock_(std::move(clock)) {}

// The first unaccepted operation met in map order under the same credentials wins; a failed lock
// counts as nothing pending.
std::optional<std::string> MeetingOpens::pending_window(const api::ApiClient& client) {
  auto operations = operations_.lock();
  if (!operations) return std::nullopt;
  for (const auto& [id, shared] : **operations) {
    auto operation = shared->lock();
    if (operation && !(*operation)->accepted && api::ApiClient::same_credentials((*operation)->api, client))
      return (*operation)->window;
  }
  return std::nullopt;
}

Done MeetingOpens::open_meeting_window(state::AppState& state, const std::string& title,
                                       const std::string& operation_id, std::optional<std::uint64_t> click_ms) {
  // The id is checked before any window opens, so a bad id leaves nothing behind.
  if (!state.owner()) return tl::unexpected(error::IpcError::unauthorized());
  if (!is_operation_id(operation_id)) return tl::unexpected(error::IpcError::internal(std::string(kInvalidOperationId)));

  // A meeting still being prepared under the same credentials is brought to
  // the front instead of opening a second one; this request's title and id
  // are not used. A window that went meanwhile leaves its operation to the
  // report of its destruction, and a new window opens.
  if (auto pending = pending_window(state.client()); pending && windows_.exists(*pending)) {
    windows_.focus(*pending);
    return {};
  }

  const auto started = clock_();
  auto window = windows_.open(operation_id);
  if (!window) return tl::unexpected(error::IpcError::internal(window.error()));
  const auto workspace = state.client().workspace();
  windows_.assign(*window, workspace);

  // The operation keeps the client's snapshot for this workspace, which later requests must match;
  // a missing click time counts as 0.
  Operation operation{operation_id, note_id_of(operation_id), title, *window, started,
                      state.client().snapshot_in(workspace), click_ms.value_or(0), false};
  {
    // Operator[] replaces an operation already stored under the same id, and the map lock is
    // released before the window system is asked again.
    auto operations = operations_.lock();
    if (!operations) return tl::unexpected(lock_failed(operations.error()));
    (**operations)[operation_id] =
        std::make_shared<base::NamedMutex<Operation>>("meeting-open operation lock", std::move(operation));
  }
  // Loading comes after storing, so requests from the loaded page can find the operation.
  windows_.load(*window, operation_id);
  return {};
}

// Linear search by label, taking each operation's lock inside the map lock; unlike pending_window,
// a failing operation lock ends the search with an error.
tl::expected<MeetingOpens::Shared, error::IpcError> MeetingOpens::operation_for(const std::string& window) {
  auto operations = operations_.lock();
  if (!operations) return tl::unexpected(lock_failed(operations.error()));
  for (const auto& [id, shared] : **operations) {
    auto operation = shared->lock();
    if (!operation) return tl::unexpected(lock_failed(operation.error()));
    if ((*operation)->window == window) return shared;
  }
  return tl::unexpected(error::IpcError::not_found());
}

tl::expected<json::Value, error::IpcError> MeetingOpens::meeting_preparation(state::AppState& state,
                                                                             const std::string& window) {
  auto shared = operation_for(window);
  if (!shared) return tl::unexpected(shared.error());
  auto operation = (*shared)->lock();
  if (!operation) return tl::unexpected(lock_failed(operation.error()));
  // A session change since opening makes this answer unauthorized.
  if (!api::ApiClient::same_credentials((*operation)->api, state.client()))
    return tl::unexpected(error::IpcError::unauthorized());
  json::Value answer = json::Value::object();
  answer["noteId"] = (*operation)->note_id;
  answer["operationId"] = (*operation)->id;
  answer["title"] = (*operation)->title;
  return answer;
}

// From here on pending_window no longer reuses this window; note_id is copied out so that no lock
// is held during remember.
Done MeetingOpens::accept_meeting_preparation(state::AppState& state, const std::string& window) {
  auto shared = operation_for(window);
  if (!shared) return tl::unexpected(shared.error());
  std::string note_id;
  {
    auto operation = (*shared)->lock();
    if (!operation) return tl::unexpected(lock_failed(operation.error()));
    if (!api::ApiClient::same_credentials((*operation)->api, state.client()))
      return tl::unexpected(error::IpcError::unauthorized());
    (*operation)->accepted = true;
    note_id = (*operation)->note_id;
  }
  windows_.remember(note_id, window);
  return {};
}

std::optional<std::uint64_t> MeetingOpens::meeting_open_timing(const std::string& window, std::string_view phase) {
  auto shared = operation_for(window);
  if (!shared || (phase != "edit" && phase != "visible")) return std::nullopt;
  auto operation = (*shared)->lock();
  if (!operation) return std::nullopt;
  const std::uint64_t ms = elapsed_ms((*operation)->started, clock_(), (*operation)->click_ms);
  // The timing line takes a signed 64-bit value, so only it is clamped; the caller gets the full
  // ms.
  const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  timing::operation((*operation)->id, phase, static_cast<std::int64_t>(std::min(ms, most)));
  return ms;
}

void MeetingOpens::forget_window(const std::string& label) {
  auto operations = operations_.lock();
  if (!operations) return;
  std::erase_if(**operations, [&](const auto& entry) {
    auto operation = entry.second->lock();
    return operation && (*operation)->window == label;
  });
}

std::vector<std::string> MeetingOpens::snapshot() {
  std::vector<std::string> labels;
  auto operations = operations_.lock();
  if (!operations) return labels;
  for (const auto& [id, shared] : **operations) {
    if (auto operation = shared->lock()) labels.push_back((*operation)->window);
  }
  return labels;
}

// Works from a snapshot so that no lock is held while windows are destroyed; a window already gone
// is only forgotten.
void MeetingOpens::reset() {
  for (const auto& label : snapshot()) {
    forget_window(label);
    if (windows_.exists(label)) windows_.destroy(label);
  }
}

}  // namespace quillet::meeting_open
