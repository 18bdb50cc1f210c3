#pragma once
// The two settings behind the calendar view: "calendars" (the user connected
// them) and "hiddenCalendars" (ids whose events are left out).
#include "app/app.h"
#include "commands/error.h"

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quillet::calendar {

struct Connection {
  bool connected = false;
  std::vector<std::string> hidden;
};

// Read under the "settings lock".
Connection connected(App& app);
// Sets "calendars" (turning it off also empties "hiddenCalendars"), saves the
// settings file and sends "settings-changed". A failed save leaves the change
// in memory and gives "internal" with the save error's text.
tl::expected<void, error::IpcError> set_connected(App& app, bool on);
// Hides or shows one calendar: its id leaves the list and, when hidden,
// comes back at the end. An id over 1000 bytes is "notFound". Saves the
// settings file; no page event is sent. (The cache is the caller's:
// `Calendar::set_hidden`.)
tl::expected<void, error::IpcError> save_hidden(App& app, std::string_view id, bool hidden);

}  // namespace quillet::calendar
