#include "calendar/event.h"

namespace quillet::calendar {

json::Status Event::read_node(const json::Node& node, Event& out) {
  using json::field;
  using json::required;
  return json::read_fields(
      node, json::StructShape{"Event"}, required("key", out.key), field("series", out.series),
      required("calendarId", out.calendar_id), field("title", out.title),
      required("scheduledAt", out.scheduled_at), required("lengthMin", out.length_min),
      field("participants", out.participants),
      field("participantsOmitted", out.participants_omitted), field("link", out.link),
      field("notes", out.notes), field("noteId", out.note_id), field("recorded", out.recorded));
}

}  // namespace quillet::calendar
