#pragma once
// One view of the user's calendars for the rest of the program: which
// calendars exist, which the user hid, and the meeting events of the coming
// days, each marked with the meeting note the server already holds for it.
// The view comes from the recorder's "calendars" answer and a search of the
// server's meeting notes; a short-lived cache keeps background users from
// starting a recorder process on every pass.
#include "api/models/note.h"
#include "app/app.h"
#include "calendar/event.h"
#include "commands/error.h"
#include "json/value.h"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::calendar {

struct Snapshot {
  std::string permission;              // "off", or the recorder's answer ("denied" when it gave none)
  std::vector<json::Value> calendars;  // the recorder's objects with "hidden" added
  std::vector<Event> events;           // in the recorder's order, meeting notes filled in
  // Why the meeting notes could not be looked up, when a search failed: the
  // events then have no note ids, though some of them may have notes.
  std::optional<error::IpcError> notes_error;
};

using SnapshotResult = tl::expected<Snapshot, error::IpcError>;
using NoteResult = tl::expected<api::models::Note, error::IpcError>;

// The snapshot cache and the way to fill it. The program has one
// (`program_calendar`); tests make their own with a clock of their choosing.
class Calendar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr auto kFresh = std::chrono::seconds(45);

  explicit Calendar(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // The snapshot. With calendars connected and neither flag set, a snapshot
  // younger than 45 s is reused; with calendars not connected and no
  // `request`, the answer is "off" without asking anyone. Otherwise the
  // recorder is asked (allowed to ask the user for access when `request`),
  // the events' meeting notes are looked up, and the result is cached. A
  // granted request connects the calendars.
  asio::awaitable<SnapshotResult> load(App& app, bool request, bool fresh);
  // Drops the cached snapshot.
  void forget();

  // The pages' "set_calendar_hidden": the setting saved, then the cache dropped.
  tl::expected<void, error::IpcError> set_hidden(App& app, std::string_view id, bool hidden);
  // The pages' "disconnect_calendars": calendars off and "hiddenCalendars"
  // emptied, saved and announced; then the cache dropped.
  tl::expected<void, error::IpcError> disconnect(App& app);

  // The meeting note of the event with this key, made on the server or
  // brought up to date with the event (fields the user changed are kept).
  // One at a time per key: a caller that arrives while another works on the
  // same key waits and gets that one's note.
  asio::awaitable<NoteResult> meeting_note(App& app, std::string key);

 private:
  struct Cached {
    std::chrono::steady_clock::time_point at;
    Snapshot snapshot;
  };
  std::optional<Snapshot> cached_fresh();
  void store(const Snapshot& snapshot);

  struct NoteFlight;
  asio::awaitable<NoteResult> make_meeting_note(App& app, const std::string& key);

  Clock clock_;
  std::mutex cache_lock_;
  std::optional<Cached> cache_;
  std::mutex flights_lock_;
  std::map<std::string, std::shared_ptr<NoteFlight>> flights_;  // keys with a meeting note under way
};

Calendar& program_calendar();

// The program's calendar: `program_calendar().load`, `.meeting_note` and `.forget`.
asio::awaitable<SnapshotResult> load_calendar(App& app, bool request, bool fresh);
asio::awaitable<NoteResult> meeting_note(App& app, std::string key);
void forget();

// {"permission", "calendars", "events"}: the reply of "calendar_snapshot".
json::Value snapshot_reply(const Snapshot& snapshot);

// The "calendars" question for the recorder; `hidden` are the calendars left out.
json::Value calendars_command(bool request, const std::vector<std::string>& hidden);

}  // namespace quillet::calendar
