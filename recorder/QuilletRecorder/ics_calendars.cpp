#include "QuilletRecorder/ics_calendars.h"

#include <libical/ical.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
CalendarEvent base_event(icalcomponent* event, const std::string& calendar_id, const std::string& owner) {
  CalendarEvent out;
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

struct Expansion {
  const CalendarEvent* base;
  const std::map<std::pair<std::string, int64_t>, icalcomponent*>* moved;
  std::vector<CalendarEvent>* out;
  int64_t from;
  int64_t to;
};

}  // namespace

std::vector<CalendarEvent> ics_occurrences(const std::string& ics_text, const std::string& calendar_id,
                                           const std::string& owner, int64_t from, int64_t to) {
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
  std::map<std::pair<std::string, int64_t>, icalcomponent*> moved;
  for (icalcomponent* e : events) {
    icaltimetype id = icalcomponent_get_recurrenceid(e);
    if (!icaltime_is_null_time(id)) moved[{text_property(e, ICAL_UID_PROPERTY), unix_time(id)}] = e;
  }
  for (icalcomponent* e : events) {
    icaltimetype start = icalcomponent_get_dtstart(e);
    if (icaltime_is_null_time(start)) continue;
    icaltimetype recurrence_id = icalcomponent_get_recurrenceid(e);
    CalendarEvent base = base_event(e, calendar_id, owner);
    if (!icaltime_is_null_time(recurrence_id)) {
      // A moved occurrence of a series: it keeps the series' key and its original start.
      base.in_series = true;
      base.occurrence = unix_time(recurrence_id);
      base.start = unix_time(start);
      icaltimetype end = icalcomponent_get_dtend(e);
      base.end = icaltime_is_null_time(end) ? base.start : unix_time(end);
      if (base.start < to && base.end > from) out.push_back(base);
      continue;
    }
    if (!recurs(e)) {
      base.start = unix_time(start);
      icaltimetype end = icalcomponent_get_dtend(e);
      base.end = icaltime_is_null_time(end) ? base.start : unix_time(end);
      if (base.all_day && icaltime_is_null_time(end)) base.end = base.start + 86400;
      if (base.start < to && base.end > from) out.push_back(base);
      continue;
    }
    base.in_series = true;
    Expansion expansion{&base, &moved, &out, from, to};
    // The window is widened by a day so that an occurrence that began before it and
    // still runs is found; the overlap test below is exact.
    icaltimetype window_start = icaltime_from_timet_with_zone(static_cast<time_t>(from - 86400), 0,
                                                              icaltimezone_get_utc_timezone());
    icaltimetype window_end =
        icaltime_from_timet_with_zone(static_cast<time_t>(to), 0, icaltimezone_get_utc_timezone());
    icalcomponent_foreach_recurrence(
        e, window_start, window_end,
        [](icalcomponent*, icaltime_span* span, void* data) {
          auto* x = static_cast<Expansion*>(data);
          int64_t begins = static_cast<int64_t>(span->start);
          if (x->moved->count({x->base->item_id, begins})) return;  // its own entry stands for it
          if (!(begins < x->to && static_cast<int64_t>(span->end) > x->from)) return;
          CalendarEvent occurrence = *x->base;
          occurrence.start = begins;
          occurrence.end = static_cast<int64_t>(span->end);
          occurrence.occurrence = begins;
          x->out->push_back(std::move(occurrence));
        },
        &expansion);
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
