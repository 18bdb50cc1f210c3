#include "awareness/planned.h"

#include "api/body_text.h"
#include "api/client.h"
#include "app/shell_hooks.h"
#include "app/state.h"
#include "app/words.h"
#include "awareness/meeting_text.h"
#include "base/log.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/time.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace quillet::planned {
namespace {

constexpr std::string_view kPlannedLog = "quillet_companion_lib::planned";
constexpr int32_t kLargestOffset = 93599;  // ±25:59:59
constexpr int64_t kDaySeconds = 86400;
// A call may belong to a meeting that starts this soon, or began this long ago.
constexpr int64_t kDueBeforeSeconds = 900;
constexpr int64_t kCallAfterStartSeconds = 43200;
// Longer meetings count as this long, so that a length from outside cannot
// overflow the arithmetic (about 19,000 years).
constexpr int64_t kLongestMinutes = int64_t{10'000'000'000};
constexpr int64_t kUnknownLengthMinutes = 60;

// An unsigned decimal number no larger than `most`, or none.
std::optional<unsigned> small_number(std::string_view digits, unsigned most) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

// Hours and minutes of "H:MM" (or "HH:MM").
std::optional<std::pair<unsigned, unsigned>> time_of_day(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = small_number(text.substr(0, colon), 23);
  auto minute = small_number(text.substr(colon + 1), 59);
  if (!hour || !minute) return std::nullopt;
  return std::pair(*hour, *minute);
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool filled_text(const json::Value& object, std::string_view key) {
  const std::string* text = text_member(object, key);
  return text && !text->empty();
}

std::optional<TimedRow> row_of(const json::Value& row, int64_t day_start_utc, int32_t offset) {
  if (!row.is_object()) return std::nullopt;
  const std::string* kind = text_member(row, "kind");
  if (!kind || *kind != "meeting") return std::nullopt;
  auto days_away = row.find("daysAway");
  if (days_away == row.end() || !days_away->is_number_integer() || *days_away != 0) return std::nullopt;
  const std::string* time = text_member(row, "time");
  if (!time) return std::nullopt;
  auto hour_minute = time_of_day(*time);
  if (!hour_minute) return std::nullopt;
  const std::string* note_id = text_member(row, "noteId");
  if (!note_id) return std::nullopt;
  const std::string* label = text_member(row, "label");
  const int64_t start = day_start_utc + hour_minute->first * 3600 + hour_minute->second * 60;
  return TimedRow{*note_id, label ? *label : std::string(), base::DateTime::from_unix(start, 0, offset)};
}

}  // namespace

int32_t offset_seconds(int32_t offset_minutes) {
  const int64_t seconds = int64_t{offset_minutes} * 60;
  return seconds < -kLargestOffset || seconds > kLargestOffset ? 0 : static_cast<int32_t>(seconds);
}

LocalDate local_date(const base::DateTime& utc, int32_t offset) {
  const int64_t local = utc.unix_seconds() + offset;
  const int64_t days = local >= 0 ? local / kDaySeconds : -((-local + kDaySeconds - 1) / kDaySeconds);
  const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  return LocalDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::string date_text(const LocalDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::vector<TimedRow> timed_rows(const json::Value& horizon, const LocalDate& date, int32_t offset) {
  std::vector<TimedRow> rows;
  if (!horizon.is_object()) return rows;
  const std::chrono::year_month_day ymd{std::chrono::year(date.year), std::chrono::month(date.month),
                                        std::chrono::day(date.day)};
  const int64_t day_start_utc =
      int64_t{std::chrono::sys_days(ymd).time_since_epoch().count()} * kDaySeconds - offset;
  for (std::string_view list_key : {"upcoming", "past"}) {
    auto list = horizon.find(list_key);
    if (list == horizon.end() || !list->is_array()) continue;
    for (const auto& item : *list) {
      if (auto row = row_of(item, day_start_utc, offset)) rows.push_back(std::move(*row));
    }
  }
  return rows;
}

std::vector<TimedRow> starting(const std::vector<TimedRow>& rows, const base::DateTime& now) {
  std::vector<TimedRow> out;
  for (const TimedRow& row : rows) {
    const auto from = base::DateTime::from_unix(row.start.unix_seconds() - 30);
    const auto until = base::DateTime::from_unix(row.start.unix_seconds() + 120);
    if (from <= now && now <= until) out.push_back(row);
  }
  return out;
}

bool due(const base::DateTime& start, int64_t length_min, const base::DateTime& now) {
  const int64_t begins = start.unix_seconds();
  const int64_t at = now.unix_seconds();
  const int64_t length_s = std::clamp<int64_t>(length_min, 1, kLongestMinutes) * 60;
  return at >= begins - kDueBeforeSeconds && at - begins <= length_s;
}

std::vector<TimedRow> near_rows(std::vector<TimedRow> rows, const base::DateTime& now) {
  const int64_t at = now.unix_seconds();
  std::erase_if(rows, [at](const TimedRow& row) {
    const int64_t begins = row.start.unix_seconds();
    return at < begins - kDueBeforeSeconds || at > begins + kCallAfterStartSeconds;
  });
  std::stable_sort(rows.begin(), rows.end(), [at](const TimedRow& a, const TimedRow& b) {
    return std::llabs(a.start.unix_seconds() - at) < std::llabs(b.start.unix_seconds() - at);
  });
  return rows;
}

namespace {

// The meeting's length from its note's data: "lengthMin" when it is a whole
// number that fits, else an hour.
int64_t length_of(const json::Value& data) {
  if (!data.is_object()) return kUnknownLengthMinutes;
  auto length = data.find("lengthMin");
  if (length == data.end() || !length->is_number_integer()) return kUnknownLengthMinutes;
  if (length->is_number_unsigned() && length->get<uint64_t>() > uint64_t{INT64_MAX}) return kUnknownLengthMinutes;
  return length->get<int64_t>();
}

}  // namespace

runtime::Task<std::optional<TimedRow>> due_now(App& app, awareness::Moment at) {
  const int32_t offset = offset_seconds(at.offset_minutes);
  const LocalDate today = local_date(at.utc, offset);
  auto client = app.state.client().snapshot_in(app.state.client().workspace());
  auto answer =
      co_await api::send_json(client, "GET", "/api/notes/horizon?today=" + date_text(today), std::nullopt, std::nullopt);
  if (!answer) co_return std::nullopt;
  const std::vector<TimedRow> rows = near_rows(timed_rows(*answer, today, offset), at.utc);
  for (const TimedRow& row : rows) {
    auto note = co_await client.get_note(row.noteId);
    if (!note || note->deleted_at) continue;
    const json::Value data = note->data.value_or(json::Value());
    if (data.is_object() && filled_text(data, "status")) continue;
    if (due(row.start, length_of(data), at.utc)) co_return row;
  }
  co_return std::nullopt;
}

std::string start_body(const json::Value& data) {
  std::optional<std::string> platform;
  if (data.is_object()) {
    if (const std::string* link = text_member(data, "link")) platform = calendar::meeting_platform(*link);
  }
  std::vector<std::string> people;
  auto participants = data.is_object() ? data.find("participants") : data.end();
  if (data.is_object() && participants != data.end() && participants->is_array()) {
    for (const auto& person : *participants) {
      if (!person.is_object()) continue;
      const std::string* name = text_member(person, "name");
      if (name && !api::trim_white(*name).empty()) {
        people.push_back(calendar::first_word(*name));
      } else if (const std::string* email = text_member(person, "email")) {
        people.push_back(calendar::first_word(email->substr(0, email->find('@'))));
      }
    }
  }
  return calendar::start_body_text(platform, calendar::people_text(people));
}

runtime::Task<void> PlannedWatch::pass(App& app, awareness::Moment at) {
  std::erase_if(announced_, [&](const auto& entry) { return at.steady - entry.second >= awareness::kAnnouncedFor; });

  const auto settings = app.state.settings();
  if (!settings.call_prompt || !app.state.signed_in()) co_return;
  const bool desktop = co_await awareness::desktop_running(app, gate_);
  if (desktop) co_return;
  const int32_t offset = offset_seconds(at.offset_minutes);
  const LocalDate today = local_date(at.utc, offset);
  auto client = app.state.client().snapshot_in(app.state.client().workspace());

  const bool stale = !read_at_ ||
                     std::chrono::duration_cast<std::chrono::seconds>(at.steady - *read_at_).count() > 119 ||
                     today != read_for_;
  if (stale) {
    auto answer = co_await api::send_json(client, "GET", "/api/notes/horizon?today=" + date_text(today), std::nullopt,
                                          std::nullopt);
    if (answer) {
      rows_ = timed_rows(*answer, today, offset);
      read_at_ = at.steady;
      read_for_ = today;
    }
  }
  const bool busy = co_await awareness::meeting_under_way(app, gate_);
  if (busy) co_return;

  for (const TimedRow& row : starting(rows_, at.utc)) {
    if (!announced_.try_emplace(row.noteId, at.steady).second) continue;
    co_await announce(app, row, settings.calendars);
  }
}

runtime::Task<void> PlannedWatch::announce(App& app, const TimedRow& row, bool calendars_on) {
  auto client = app.state.client().snapshot_in(app.state.client().workspace());
  auto note = co_await client.get_note(row.noteId);
  if (!note || note->deleted_at) co_return;
  const json::Value data = note->data.value_or(json::Value());
  if (data.is_object()) {
    // Recorded already, or a calendar meeting that the calendar watch announces.
    if (filled_text(data, "status")) co_return;
    if (calendars_on && filled_text(data, "calendarKey")) co_return;
  }
  const words::Words& texts = words::current(app.state);
  std::string name(api::trim_white(row.label));
  if (name.empty()) name = texts.record_meeting;
  std::string title = words::fill(texts.meeting_starting, "{name}", name);
  std::string body = start_body(data);
  QLOG_INFO(kPlannedLog, "planned: a meeting begins");
  co_await runtime::spawn_blocking(app.blocking, [&app, &row, &title, &body] {
    app.shell.show_meeting_notification("starts", title, body, row.noteId);
  });
}

runtime::Task<void> watch_planned(App& app, awareness::WatchGate gate) {
  PlannedWatch watch(std::move(gate));
  for (;;) {
    co_await runtime::sleep_for(awareness::kWatchEvery);
    co_await watch.pass(app, awareness::Moment::now());
  }
}

}  // namespace quillet::planned
