#pragma once
// The answer to "calendars": the calendar permission, every calendar, and up to 200
// upcoming events of the chosen calendars (one hour back, seven days ahead), each
// reduced to what the companion needs: a stable key, times, length, participants,
// a meeting link and notes. Calendar texts are carried as data only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::recorder {

// The most events that one answer carries.
inline constexpr size_t kMaxEvents = 200;

struct CalendarInfo {
  std::string id;
  std::string name;
  std::string source;  // the account or place it comes from
  std::string color;   // "#rrggbb" or ""
  bool birthdays = false;
};

struct Participant {
  std::string name;
  std::string url;  // "mailto:…" when an e-mail address is known
  bool current_user = false;
  bool room = false;
  bool resource = false;
  bool declined = false;
};

// What every occurrence of one event shares. Held once, however often the
// event recurs, so that a long series costs a few numbers an occurrence.
struct EventDetails {
  std::string calendar_id;
  std::string item_id;
  bool in_series = false;  // recurring, or a moved occurrence of a series
  std::string title;
  bool all_day = false;
  bool cancelled = false;
  std::string url;
  std::string location;
  std::string notes;
  std::vector<Participant> attendees;
  std::optional<Participant> organizer;
};

// One occurrence of an event.
struct CalendarEvent {
  std::shared_ptr<const EventDetails> details;  // never null
  std::optional<int64_t> occurrence;            // the occurrence's original start, Unix seconds
  int64_t start = 0;                            // Unix seconds
  int64_t end = 0;
};

// Where calendars come from.
class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  // "granted", "denied" or "notDetermined".
  virtual std::string permission() = 0;
  virtual std::vector<CalendarInfo> calendars() = 0;
  // Every occurrence of the given calendars that overlaps [from, to), in store order;
  // of one recurring event at most the earliest `kMaxEvents`, as no answer holds more.
  virtual std::vector<CalendarEvent> events(const std::vector<CalendarInfo>& calendars, int64_t from,
                                            int64_t to) = 0;
};

struct CalendarQuery {
  std::vector<std::string> selected;
  std::optional<std::vector<std::string>> excluded;  // when given, every calendar but these
  bool meetings_only = false;
};

// The "calendars" message at `now` (Unix seconds).
nlohmann::json calendars_message(CalendarStore& store, const CalendarQuery& query, int64_t now);

// The first link in `texts` (in order) to a meeting service over http or https.
std::optional<std::string> meeting_link(const std::vector<std::string>& texts);
bool is_meeting(const EventDetails& event, bool birthdays);
// SHA-256 of "<calendar>\n<item>\n<occurrence seconds>" or "…\nsingle", in hex.
std::string event_key(const std::string& calendar_id, const std::string& item_id, std::optional<int64_t> occurrence);
// The longest prefix of whole characters that fits in `bytes` bytes of UTF-8.
std::string bounded(const std::string& text, size_t bytes);
nlohmann::json event_value(const CalendarEvent& event);

}  // namespace quillet::recorder
