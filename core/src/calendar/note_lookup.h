#pragma once
// Which meeting notes the server already holds for calendar events: the
// search requests (at most 50 event keys each) and the table of their
// answers, from calendar key to the open and the recorded note.
#include "calendar/event.h"
#include "json/value.h"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet::calendar {

inline constexpr std::size_t kKeysPerLookup = 50;

// The search paths for these keys, in order, one per run of at most 50 keys:
// "/api/notes?type=meeting&limit=100" and "&l.calendarKey=" with each key
// percent-encoded. No keys: no paths.
std::vector<std::string> lookup_paths(std::span<const std::string> keys);

class NoteTable {
 public:
  // Takes the notes of one search answer ({"notes": [...]}); a note counts
  // when its "id" and its "data"."calendarKey" are texts. A note whose
  // "data"."status" is non-empty text was recorded. A later note replaces an
  // earlier one in the same place.
  void add_answer(const json::Value& answer);
  // Sets `recorded` and `note_id` (the open note, else the recorded one) of
  // every event whose key the table holds; the others keep theirs.
  void apply(std::vector<Event>& events) const;

 private:
  struct Notes {
    std::optional<std::string> open;
    std::optional<std::string> recorded;
  };
  std::map<std::string, Notes, std::less<>> notes_;
};

}  // namespace quillet::calendar
