#pragma once
// Planned meetings: the server's horizon of the user's notes lists dated
// rows; its meeting rows of today with a time of day and a note are the
// planned meetings, each announced by a "starts" notification as it begins.
#include "api/models/note.h"
#include "app/app.h"
#include "awareness/watch_gate.h"
#include "base/date_time.h"
#include "json/value.h"
#include "runtime/runtime.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::planned {

struct TimedRow {
  std::string noteId;
  std::string label;
  base::DateTime start;
};

// A local calendar date.
struct LocalDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// The local offset in seconds: the minutes given, or UTC when they lie
// beyond ±25:59:59.
int32_t offset_seconds(int32_t offset_minutes);
// The local date of an instant in that offset.
LocalDate local_date(const base::DateTime& utc, int32_t offset_seconds);
// "YYYY-MM-DD".
std::string date_text(const LocalDate& date);

// The usable rows of a horizon answer ("upcoming", then "past"): meetings of
// today with a time "H:MM" and a note id, started on `date` in `offset_seconds`.
std::vector<TimedRow> timed_rows(const json::Value& horizon, const LocalDate& date, int32_t offset_seconds);
// The rows whose start lies within 30 s after to 120 s before `now`, in order.
std::vector<TimedRow> starting(const std::vector<TimedRow>& rows, const base::DateTime& now);
// Whether a meeting that starts at `start` and lasts `length_min` minutes is
// under way at `now`: from 15 minutes before its start to its end (at least
// a minute after the start), both bounds included.
bool due(const base::DateTime& start, int64_t length_min, const base::DateTime& now);
// The rows that a call at `now` may belong to: starting within 15 minutes or
// started at most 12 hours ago, nearest to `now` first (equally near ones in
// their given order).
std::vector<TimedRow> near_rows(std::vector<TimedRow> rows, const base::DateTime& now);
// The planned meeting of today that is under way at `at` (its note neither
// in the trash nor recorded), nearest first; none when the horizon or every
// candidate's note cannot be read.
runtime::Task<std::optional<TimedRow>> due_now(App& app, awareness::Moment at);
// The notification body from a meeting note's data: the meeting service of
// its "link" and the first words of its participants, joined with " · ".
std::string start_body(const json::Value& data);

// The loop's state and its pass; `watch_planned` runs a pass every 30 s.
class PlannedWatch {
 public:
  explicit PlannedWatch(awareness::WatchGate gate) : gate_(std::move(gate)) {}
  // One pass at `at`: reads the horizon when its rows are 120 s old or of
  // another day, then announces every starting meeting not announced in the
  // last 3 hours, unless the settings or a meeting under way say otherwise.
  runtime::Task<void> pass(App& app, awareness::Moment at);

 private:
  runtime::Task<void> announce(App& app, const TimedRow& row, bool calendars_on);

  awareness::WatchGate gate_;
  std::vector<TimedRow> rows_;
  std::optional<std::chrono::steady_clock::time_point> read_at_;
  LocalDate read_for_;
  std::map<std::string, std::chrono::steady_clock::time_point> announced_;  // note id → when
};

// The background task; never ends.
runtime::Task<void> watch_planned(App& app, awareness::WatchGate gate);

}  // namespace quillet::planned
