#pragma once
// The offer to record a call names the meeting that the call most likely
// belongs to: a planned meeting of today under way, else a calendar event
// due now. Without one it is a plain offer.
#include "app/app.h"
#include "app/words.h"
#include "awareness/calendar.h"
#include "awareness/planned.h"
#include "awareness/watch_gate.h"
#include "base/date_time.h"
#include "calendar/event.h"
#include "runtime/runtime.h"

#include <optional>
#include <string>
#include <vector>

namespace quillet::calls {

// The event due at `now` (from 15 minutes before its start to its end, at
// least a minute after the start) that starts nearest to `now`, the first in
// order among equally near ones; recorded events and unreadable starts are skipped.
std::optional<calendar::Event> due_event(const std::vector<calendar::Event>& events, const base::DateTime& now);

// The meeting a call is offered into: its notification target (a note id, or
// "k:" + a calendar key) and its name.
struct MeetingMatch {
  std::string target;
  std::string name;
};
// A planned meeting is named by its label, an event by its title; a blank
// one is "Record Meeting".
MeetingMatch planned_match(const words::Words& words, const planned::TimedRow& row);
MeetingMatch event_match(const words::Words& words, const calendar::Event& event);

// The call notification's texts and target.
struct CallOffer {
  std::string title;
  std::string body;
  std::optional<std::string> target;
};
// With a meeting: its name as the title and its target; without one the
// plain offer.
CallOffer call_offer(const words::Words& words, const std::string& name, const std::optional<MeetingMatch>& meeting);

// The offer of the call in `name` at `at`: the planned meeting under way
// first, else the due event of `calendar`'s (possibly cached) snapshot.
runtime::Task<CallOffer> find_offer(App& app, calendar::Calendar& calendar, std::string name, awareness::Moment at);

// Looks up the meeting and shows the call notification.
runtime::Task<void> call_prompt(App& app, std::string name);

}  // namespace quillet::calls
