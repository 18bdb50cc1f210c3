#include "QuilletRecorder/ics_calendars.h"

#include <libical/ical.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace quillet::recorder {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxFileBytes = 16 << 20;  // a calendar file larger than this is not read

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string read_text(const fs::path& path) {
  std::error_code error;
  if (fs::file_size(path, error) > kMaxFileBytes || error) return "";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_property(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(component, kind);
  const char* value = p ? icalproperty_get_value_as_string(p) : nullptr;
  return value ? value : "";
}

std::string x_property(icalcomponent* component, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* x = icalproperty_get_x_name(p);
    const char* value = icalproperty_get_value_as_string(p);
    if (x && value && lower(x) == lower(name)) return value;
  }
  return "";
}

std::string color_of(icalcomponent* calendar) {
  // COLOR is known to newer libical only; read it by name either way.
  std::string color;
  for (icalproperty* p = icalcomponent_get_first_property(calendar, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(calendar, ICAL_ANY_PROPERTY)) {
    const char* name = icalproperty_get_property_name(p);
    const char* value = icalproperty_get_value_as_string(p);
    if (name && value && lower(name) == "color") color = value;
  }
  color = lower(color);
  bool hex = color.size() >= 7 && color[0] == '#' &&
             std::all_of(color.begin() + 1, color.begin() + 7, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return hex && (color.size() == 7 || color.size() == 9) ? color.substr(0, 7) : "";
}

std::string common_name(icalproperty* p) {
  icalparameter* param = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER);
  const char* value = param ? icalparameter_get_cn(param) : nullptr;
  return value ? value : "";
}

Participant participant_of(icalproperty* p, const std::string& owner) {
  Participant who;
  const char* address = icalproperty_get_value_as_string(p);
  who.url = address ? address : "";
  who.name = common_name(p);
  if (icalparameter* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER)) {
    who.declined = icalparameter_get_partstat(status) == ICAL_PARTSTAT_DECLINED;
  }
  if (icalparameter* type = icalproperty_get_first_parameter(p, ICAL_CUTYPE_PARAMETER)) {
    who.room = icalparameter_get_cutype(type) == ICAL_CUTYPE_ROOM;
    who.resource = icalparameter_get_cutype(type) == ICAL_CUTYPE_RESOURCE;
  }
  std::string mail = lower(who.url);
  who.current_user = !owner.empty() && mail.rfind("mailto:", 0) == 0 && mail.substr(7) == lower(owner);
  return who;
}

int64_t unix_time(icaltimetype t) {
  const icaltimezone* zone = t.zone ? t.zone : icaltimezone_get_utc_timezone();
  // A floating time is taken in the machine's own zone, as a desktop calendar would.
  if (!t.zone && !icaltime_is_utc(t) && !t.is_date) {
    tm parts{};
    parts.tm_year = t.year - 1900;
    parts.tm_mon = t.month - 1;
    parts.tm_mday = t.day;
    parts.tm_hour = t.hour;
    parts.tm_min = t.minute;
    parts.tm_sec = t.second;
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
  }
  return static_cast<int64_t>(icaltime_as_timet_with_zone(t, zone));
}

// The fields of one VEVENT that do not depend on the occurrence.
EventDetails details_of(icalcomponent* event, const std::string& calendar_id, const std::string& owner) {
  EventDetails out;
  out.calendar_id = calendar_id;
  out.item_id = text_property(event, ICAL_UID_PROPERTY);
  const char* summary = icalcomponent_get_summary(event);
  out.title = summary ? summary : "";
  const char* location = icalcomponent_get_location(event);
  out.location = location ? location : "";
  const char* description = icalcomponent_get_description(event);
  out.notes = description ? description : "";
  out.url = text_property(event, ICAL_URL_PROPERTY);
  out.all_day = icalcomponent_get_dtstart(event).is_date != 0;
  out.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    out.attendees.push_back(participant_of(p, owner));
  }
  if (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)) {
    out.organizer = participant_of(p, owner);
  }
  return out;
}

bool recurs(icalcomponent* event) {
  return icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
         icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
}

bool has_part(const short* values) { return values[0] != ICAL_RECURRENCE_ARRAY_MAX; }

// A rule that repeats more often than daily and is narrowed by day, week, month or
// year: the rule library steps through every second (minute, hour) between two
// matches, and an impossible one ("every second of 30 February") runs for minutes
// inside a single step. No calendar writes such a rule for a meeting.
bool too_costly(const icalrecurrencetype& rule) {
  if (rule.freq != ICAL_SECONDLY_RECURRENCE && rule.freq != ICAL_MINUTELY_RECURRENCE &&
      rule.freq != ICAL_HOURLY_RECURRENCE) {
    return false;
  }
  return has_part(rule.by_day) || has_part(rule.by_month_day) || has_part(rule.by_year_day) ||
         has_part(rule.by_week_no) || has_part(rule.by_month) || has_part(rule.by_set_pos) ||
         (rule.freq != ICAL_HOURLY_RECURRENCE && has_part(rule.by_hour));
}

using Moved = std::map<std::pair<std::string, int64_t>, icalcomponent*>;

// What one text has spent so far.
struct ExpansionBudget {
  size_t steps = 0;
  std::chrono::steady_clock::time_point deadline;
};

// The moment `seconds` written the way `like` is: in its zone, or as a floating
// time in the machine's own zone.
icaltimetype time_like(int64_t seconds, icaltimetype like) {
  const auto t = static_cast<time_t>(seconds);
  if (like.zone || icaltime_is_utc(like)) {
    return icaltime_from_timet_with_zone(t, 0, like.zone ? like.zone : icaltimezone_get_utc_timezone());
  }
  tm parts{};
  localtime_r(&t, &parts);
  icaltimetype out = icaltime_null_time();
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  return out;
}

// An EXDATE or RDATE written without a zone, or as a bare date, means the
// series' own zone and time of day.
icaltimetype in_series_zone(icaltimetype t, icaltimetype dtstart) {
  if (t.is_date && !dtstart.is_date) {
    t.is_date = 0;
    t.hour = dtstart.hour;
    t.minute = dtstart.minute;
    t.second = dtstart.second;
  }
  if (!t.zone && !icaltime_is_utc(t)) t.zone = dtstart.zone;
  return t;
}

// The occurrences of one recurring event, within what the limits leave.
class Expansion {
 public:
  Expansion(std::shared_ptr<const EventDetails> details, const Moved& moved, int64_t from, int64_t to,
            const ExpansionLimits& limits, ExpansionBudget& budget, std::vector<CalendarEvent>& out)
      : details_(std::move(details)), moved_(moved), from_(from), to_(to), limits_(limits), budget_(budget),
        out_(out) {}

  void run(icalcomponent* event) {
    icaltimetype dtstart = icalcomponent_get_dtstart(event);
    icaltimetype dtend = icalcomponent_get_dtend(event);
    const int64_t first = unix_time(dtstart);
    duration_ = icaltime_is_null_time(dtend) ? (details_->all_day ? 86400 : 0) : unix_time(dtend) - first;
    if (duration_ < 0) duration_ = 0;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
      excluded_.insert(unix_time(in_series_zone(icalproperty_get_exdate(p), dtstart)));
    }
    offer(first);  // the first start is an occurrence of its own, whatever the rules say
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p && !full();
         p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
      follow(icalproperty_get_rrule(p), dtstart);
    }
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p && !full();
         p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
      icaldatetimeperiodtype date = icalproperty_get_rdate(p);
      if (!icaltime_is_null_time(date.time)) {
        offer(unix_time(in_series_zone(date.time, dtstart)));
      } else if (!icaltime_is_null_time(date.period.start)) {
        offer(unix_time(in_series_zone(date.period.start, dtstart)));
      }
    }
  }

 private:
  bool full() const { return found_ >= limits_.occurrences_per_event; }

  // One step of the rule library; false once a limit is reached.
  bool step() {
    if (steps_ >= limits_.steps_per_event || budget_.steps >= limits_.steps_per_text) return false;
    if (std::chrono::steady_clock::now() >= budget_.deadline) return false;
    ++steps_;
    ++budget_.steps;
    return true;
  }

  void follow(icalrecurrencetype rule, icaltimetype dtstart) {
    if (too_costly(rule)) return;
    icalrecur_iterator* it = icalrecur_iterator_new(rule, dtstart);
    if (!it) return;
    // Without a count the rule can start where an occurrence would first reach the window.
    if (rule.count == 0) {
      const int64_t near = from_ - duration_;
      if (near > unix_time(dtstart)) icalrecur_iterator_set_start(it, time_like(near, dtstart));
    }
    while (!full() && step()) {
      icaltimetype next = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(next)) break;
      const int64_t begins = unix_time(next);
      if (begins >= to_) break;
      offer(begins);
    }
    icalrecur_iterator_free(it);
  }

  void offer(int64_t begins) {
    const int64_t ends = begins + duration_;
    if (!(begins < to_ && ends > from_)) return;
    if (excluded_.count(begins) || !seen_.insert(begins).second) return;
    if (moved_.count({details_->item_id, begins})) return;  // its own entry stands for it
    out_.push_back(CalendarEvent{details_, begins, begins, ends});
    ++found_;
  }

  std::shared_ptr<const EventDetails> details_;
  const Moved& moved_;
  int64_t from_;
  int64_t to_;
  const ExpansionLimits& limits_;
  ExpansionBudget& budget_;
  std::vector<CalendarEvent>& out_;
  int64_t duration_ = 0;
  std::set<int64_t> excluded_;
  std::set<int64_t> seen_;
  size_t found_ = 0;
  size_t steps_ = 0;
};

}  // namespace

std::vector<CalendarEvent> ics_occurrences(const std::string& ics_text, const std::string& calendar_id,
                                           const std::string& owner, int64_t from, int64_t to,
                                           const ExpansionLimits& limits) {
  std::vector<CalendarEvent> out;
  icalcomponent* root = icalparser_parse_string(ics_text.c_str());
  if (!root) return out;
  std::vector<icalcomponent*> events;
  auto collect = [&](icalcomponent* parent) {
    for (icalcomponent* e = icalcomponent_get_first_component(parent, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(parent, ICAL_VEVENT_COMPONENT)) {
      events.push_back(e);
    }
  };
  if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
    events.push_back(root);
  } else {
    collect(root);
  }
  // Occurrences that were moved or changed, by series and original start.
  Moved moved;
  for (icalcomponent* e : events) {
    icaltimetype id = icalcomponent_get_recurrenceid(e);
    if (!icaltime_is_null_time(id)) moved[{text_property(e, ICAL_UID_PROPERTY), unix_time(id)}] = e;
  }
  ExpansionBudget budget{0, std::chrono::steady_clock::now() + limits.time_per_text};
  for (icalcomponent* e : events) {
    icaltimetype start = icalcomponent_get_dtstart(e);
    if (icaltime_is_null_time(start)) continue;
    icaltimetype recurrence_id = icalcomponent_get_recurrenceid(e);
    auto details = std::make_shared<EventDetails>(details_of(e, calendar_id, owner));
    auto single = [&](std::optional<int64_t> occurrence) {
      const int64_t begins = unix_time(start);
      icaltimetype end = icalcomponent_get_dtend(e);
      int64_t ends = icaltime_is_null_time(end) ? begins : unix_time(end);
      if (details->all_day && icaltime_is_null_time(end)) ends = begins + 86400;
      if (begins < to && ends > from) out.push_back(CalendarEvent{details, occurrence, begins, ends});
    };
    if (!icaltime_is_null_time(recurrence_id)) {
      // A moved occurrence of a series: it keeps the series' key and its original start.
      details->in_series = true;
      single(unix_time(recurrence_id));
    } else if (!recurs(e)) {
      single(std::nullopt);
    } else {
      details->in_series = true;
      Expansion(details, moved, from, to, limits, budget, out).run(e);
    }
  }
  icalcomponent_free(root);
  return out;
}

std::string IcsCalendars::permission() {
  std::error_code error;
  fs::directory_iterator it(folder_, error);
  return error ? "denied" : "granted";
}

std::vector<CalendarInfo> IcsCalendars::calendars() {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.is_regular_file(error) && lower(entry.path().extension().string()) == ".ics") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<CalendarInfo> calendars;
  for (const auto& file : files) {
    CalendarInfo info;
    info.id = file.stem().string();
    info.source = "Calendar files";
    icalcomponent* root = icalparser_parse_string(read_text(file).c_str());
    if (root) {
      info.name = x_property(root, "X-WR-CALNAME");
      info.color = color_of(root);
      icalcomponent_free(root);
    }
    if (info.name.empty()) info.name = info.id;
    calendars.push_back(std::move(info));
  }
  return calendars;
}

std::vector<CalendarEvent> IcsCalendars::events(const std::vector<CalendarInfo>& calendars, int64_t from,
                                                int64_t to) {
  std::vector<CalendarEvent> out;
  for (const auto& calendar : calendars) {
    std::string owner = calendar.name.find('@') != std::string::npos ? calendar.name : "";
    auto found = ics_occurrences(read_text(fs::path(folder_) / (calendar.id + ".ics")), calendar.id, owner, from, to);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

}  // namespace quillet::recorder
