#include "QuilletRecorder/calendar_stores.h"

#include <cstdlib>

#include "QuilletRecorder/eds_calendars.h"
#include "QuilletRecorder/ics_calendars.h"

namespace quillet::recorder {

namespace {

// Nowhere to read calendars from: nothing is withheld, there is just nothing.
class NoCalendars : public CalendarStore {
 public:
  std::string permission() override { return "granted"; }
  std::vector<CalendarInfo> calendars() override { return {}; }
  std::vector<CalendarEvent> events(const std::vector<CalendarInfo>&, int64_t, int64_t) override { return {}; }
};

std::vector<std::string> texts(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::unique_ptr<CalendarStore> make_calendar_store() {
  if (calendar_service_running()) return std::make_unique<EdsCalendars>();
  const char* folder = std::getenv("QUILLET_CALENDAR_DIR");
  if (folder && *folder) return std::make_unique<IcsCalendars>(folder);
  return std::make_unique<NoCalendars>();
}

CalendarQuery calendar_query(const nlohmann::json& command) {
  CalendarQuery query;
  if (auto it = command.find("selected"); it != command.end()) query.selected = texts(*it);
  if (auto it = command.find("excluded"); it != command.end() && it->is_array()) query.excluded = texts(*it);
  if (auto it = command.find("meetingsOnly"); it != command.end() && it->is_boolean()) {
    query.meetings_only = it->get<bool>();
  }
  return query;
}

}  // namespace quillet::recorder
