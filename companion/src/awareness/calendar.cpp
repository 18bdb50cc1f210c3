/*
 * Serves the calendar view. It asks the recorder for calendars and events, marks the events with
 * their meeting notes from the server, and caches the result in one process-wide Calendar for
 * kFresh. load answers from the cache only when connected and when neither a permission request
 * nor a fresh load is asked for. set_hidden and disconnect drop the cache on success, so the next
 * load sees the change. snapshot_reply turns a snapshot into the pages' reply.
 */
#include "awareness/calendar.h"

#include "api/client.h"
#include "app/state.h"
#include "awareness/calendar_settings.h"
#include "base/log.h"
#include "calendar/note_lookup.h"
#include "recording/question.h"
#include "runtime/coroutine_warnings.h"

#include <algorithm>

namespace quillet::calendar {
namespace {

constexpr std::string_view kLog = "quillet_companion_lib::calendar";

std::string permission_of(const json::Value& answer) {
  auto it = answer.find("permission");
  // A missing or non-text permission reads as "denied".
  return it != answer.end() && it->is_string() ? it->get<std::string>() : "denied";
}

// The recorder's calendars with "hidden" set from the user's list. The pages
// get only the members the line protocol names, each when it is a text.
std::vector<json::Value> calendars_of(const json::Value& answer, const std::vector<std::string>& hidden) {
  std::vector<json::Value> out;
  auto list = answer.find("calendars");
  if (list == answer.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    json::Value calendar = json::Value::object();
    for (const char* key : {"id", "name", "source", "color"}) {
      auto member = item.find(key);
      if (member != item.end() && member->is_string()) calendar[key] = *member;
    }
    auto id = calendar.find("id");
    // A calendar without a text id is never marked hidden.
    calendar["hidden"] = id != calendar.end() &&
                         std::find(hidden.begin(), hidden.end(), id->get_ref<const std::string&>()) != hidden.end();
    out.push_back(std::move(calendar));
  }
  return out;
}

// The answer's events that read as events; others are left out.
std::vector<Event> events_of(const json::Value& answer) {
  std::vector<Event> out;
  auto list = answer.find("events");
  if (list == answer.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (auto event = Event::from_value(item)) out.push_back(std::move(*event));
  }
  return out;
}

// Marks the events with their meeting notes, all or nothing: one failed
// search leaves every event as the recorder sent it, and answers its error.
asio::awaitable<std::optional<error::IpcError>> look_up_notes(App& app, std::vector<Event>& events) {
  std::vector<std::string> keys;
  keys.reserve(events.size());
  for (const auto& event : events) keys.push_back(event.key);
  auto client = app.state.client().snapshot_in(app.state.client().workspace());
  NoteTable table;
  for (const auto& path : lookup_paths(keys)) {
    auto answer = co_await api::send_json(client, "GET", path, std::nullopt, std::nullopt);
    // The first failed request stops the loop before table.apply, so no event gets any notes.
    if (!answer) {
      auto failed = error::IpcError::from_api(std::move(answer.error()));
      QLOG_INFO(kLog, "calendar: meeting notes not looked up: {}", failed.display());
      co_return failed;
    }
    table.add_answer(*answer);
  }
  table.apply(events);
  co_return std::nullopt;
}

}  // namespace

// `excluded` carries the hidden ids, and `selected` is always sent empty.
json::Value calendars_command(bool request, const std::vector<std::string>& hidden) {
  return json::Value{{"cmd", "calendars"},
                     {"excluded", hidden},
                     {"meetingsOnly", true},
                     {"request", request},
                     {"selected", json::Value::array()}};
}

std::optional<Snapshot> Calendar::cached_fresh() {
  std::lock_guard lock(cache_lock_);
  if (!cache_) return std::nullopt;
  // A clock that reads earlier than the stored time counts as no time passed.
  auto age = std::max(clock_() - cache_->at, std::chrono::steady_clock::duration::zero());
  // A snapshot exactly kFresh old already counts as stale.
  if (age >= kFresh) return std::nullopt;
  return cache_->snapshot;
}

void Calendar::store(const Snapshot& snapshot) {
  std::lock_guard lock(cache_lock_);
  cache_ = Cached{clock_(), snapshot};
}

void Calendar::forget() {
  std::lock_guard lock(cache_lock_);
  cache_.reset();
}

asio::awaitable<SnapshotResult> Calendar::load(App& app, bool request, bool fresh) {
  auto [is_connected, hidden] = connected(app);
  // The cache is skipped when a permission request or a fresh load is asked for, or when the
  // calendar is not connected.
  if (is_connected && !request && !fresh) {
    if (auto kept = cached_fresh()) co_return std::move(*kept);
  }
  // Not connected and no request: the answer is "off" with empty lists, and neither the recorder
  // nor the sign-in is checked.
  if (!is_connected && !request) co_return Snapshot{"off", {}, {}, std::nullopt};
  // Sign-in is checked before the recorder is asked, so a signed-out call never reaches it.
  if (!app.state.signed_in()) co_return tl::unexpected(error::IpcError::unauthorized());

  auto answer = co_await recorder::ask_recorder(calendars_command(request, hidden), "calendars");
  if (!answer) co_return tl::unexpected(std::move(answer.error()));

  Snapshot snapshot{permission_of(*answer), calendars_of(*answer, hidden), events_of(*answer), std::nullopt};
  // A permission granted by an explicit request turns the connection on. If that setting cannot be
  // saved, the whole load fails even though the recorder answered.
  if (snapshot.permission == "granted" && request && !is_connected) {
    if (auto on = set_connected(app, true); !on) co_return tl::unexpected(std::move(on.error()));
  }
  // A failed note lookup does not fail the load. Its error rides in notes_error, and the snapshot
  // is still returned with its events unmarked.
  if (!snapshot.events.empty()) snapshot.notes_error = co_await look_up_notes(app, snapshot.events);
  // The snapshot is stored even when notes_error is set, so it is served from the cache until it
  // goes stale or is forgotten.
  store(snapshot);
  co_return snapshot;
}

tl::expected<void, error::IpcError> Calendar::set_hidden(App& app, std::string_view id, bool hidden) {
  // The cache is dropped only when the save succeeds. On failure the cached snapshot stays.
  auto saved = save_hidden(app, id, hidden);
  if (saved) forget();
  return saved;
}

tl::expected<void, error::IpcError> Calendar::disconnect(App& app) {
  auto done = set_connected(app, false);
  if (done) forget();
  return done;
}

Calendar& program_calendar() {
  // A function-local static: one Calendar, built on first use and shared by the free functions
  // below.
  static Calendar calendar;
  return calendar;
}

asio::awaitable<SnapshotResult> load_calendar(App& app, bool request, bool fresh) {
  co_return co_await program_calendar().load(app, request, fresh);
}

asio::awaitable<NoteResult> meeting_note(App& app, std::string key) {
  co_return co_await program_calendar().meeting_note(app, std::move(key));
}

void forget() { program_calendar().forget(); }

json::Value snapshot_reply(const Snapshot& snapshot) {
  json::Value events = json::Value::array();
  for (const auto& event : snapshot.events) {
    // Events that record_to_value cannot convert are left out. notes_error is not part of the
    // reply.
    if (auto value = json::record_to_value(event)) events.push_back(std::move(*value));
  }
  return json::Value{{"permission", snapshot.permission}, {"calendars", snapshot.calendars}, {"events", events}};
}

}  // namespace quillet::calendar
