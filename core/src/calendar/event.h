#pragma once
// One planned meeting from the user's calendars, as the recorder program
// reports it; `note_id` and `recorded` are filled in by this program. The
// event's notes are read but never written: pages never receive them.
#include "json/codec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::calendar {

struct Event {
  std::string key;
  std::optional<std::string> series;
  std::string calendar_id;
  std::string title;
  std::string scheduled_at;  // as the recorder wrote it
  int64_t length_min = 0;
  std::vector<json::Value> participants;  // entries kept as they came
  int64_t participants_omitted = 0;
  std::optional<std::string> link;
  std::optional<std::string> notes;
  std::optional<std::string> note_id;
  bool recorded = false;

  static json::Status read_node(const json::Node& node, Event& out);
  static json::Result<Event> from_value(const json::Value& value) {
    return json::read_value<Event>(value);
  }
  std::string to_json() const { return json::record_to_text(*this).value(); }

  template <typename W>
  void write_to(W& w) const {
    using json::member;
    using json::member_if;
    w.begin_object();
    member(w, "key", key);
    member_if(w, "series", series);
    member(w, "calendarId", calendar_id);
    member(w, "title", title);
    member(w, "scheduledAt", scheduled_at);
    member(w, "lengthMin", length_min);
    member(w, "participants", participants);
    member(w, "participantsOmitted", participants_omitted);
    member_if(w, "link", link);
    member(w, "noteId", note_id);  // absent: null
    member(w, "recorded", recorded);
    w.end_object();
  }
};

}  // namespace quillet::calendar
