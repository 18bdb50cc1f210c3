#pragma once
// The calendar start watch: a little before an event of the user's calendars
// begins, a notification names it, where it takes place and who attends; its
// button joins and records the meeting.
#include "app/app.h"
#include "awareness/calendar.h"
#include "awareness/watch_gate.h"
#include "base/date_time.h"
#include "calendar/event.h"
#include "runtime/runtime.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quillet::calendar {

// The notification body: the meeting service of the link and the first words
// of the participants' names, joined with " · "; may be empty.
std::string start_body(const Event& event);

// The events that start now, in the snapshot's order: not recorded, with a
// link, and `now` within 30 s before to 120 s after their start.
std::vector<const Event*> starting(const std::vector<Event>& events, const base::DateTime& now);

// The watch's state and its pass; `watch_calendar` runs a pass every 30 s.
class StartWatch {
 public:
  StartWatch(Calendar& calendar, awareness::WatchGate gate) : calendar_(calendar), gate_(std::move(gate)) {}
  // One pass at `at`: announces every starting event not announced in the
  // last 3 hours, unless the settings or a meeting under way say otherwise.
  runtime::Task<void> pass(App& app, awareness::Moment at);

 private:
  Calendar& calendar_;
  awareness::WatchGate gate_;
  std::map<std::string, std::chrono::steady_clock::time_point> announced_;  // event key → when
};

// The background task of the program's calendar; never ends.
runtime::Task<void> watch_calendar(App& app, awareness::WatchGate gate);

}  // namespace quillet::calendar
