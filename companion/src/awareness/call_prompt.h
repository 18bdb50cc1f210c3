#pragma once
// The offer to record a call names the meeting that the call most likely
// belongs to: a calendar event due now. Without one it is a plain offer.
#include "app/app.h"
#include "app/words.h"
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

// The call notification's texts and target.
struct CallOffer {
  std::string title;
  std::string body;
  std::optional<std::string> target;  // "k:" + a calendar key
};
// With an event: its title (or "Record Meeting") as the title and the target
// of its key; without one the plain offer.
CallOffer call_offer(const words::Words& words, const std::string& name, const std::optional<calendar::Event>& event);

// Looks up the meeting and shows the call notification.
runtime::Task<void> call_prompt(App& app, std::string name);

}  // namespace quillet::calls
