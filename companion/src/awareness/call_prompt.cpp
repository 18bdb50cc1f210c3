#include "awareness/call_prompt.h"

#include "app/state.h"
#include "awareness/calendar.h"
#include "awareness/notifications.h"
#include "api/body_text.h"

#include <algorithm>
#include <cstdlib>

namespace quillet::calls {

namespace {

constexpr int64_t kDueBeforeSeconds = 900;

}  // namespace

std::optional<calendar::Event> due_event(const std::vector<calendar::Event>& events, const base::DateTime& now) {
  const int64_t at = now.unix_seconds();
  std::optional<calendar::Event> nearest;
  int64_t nearest_distance = 0;
  for (const auto& event : events) {
    if (event.recorded) continue;
    auto start = base::DateTime::parse(event.scheduled_at);
    if (!start) continue;
    const int64_t begins = start->unix_seconds();
    const int64_t length_s = std::max<int64_t>(event.length_min, 1) * 60;
    if (at < begins - kDueBeforeSeconds || at > begins + length_s) continue;
    const int64_t distance = std::llabs(at - begins);
    if (!nearest || distance < nearest_distance) {
      nearest = event;
      nearest_distance = distance;
    }
  }
  return nearest;
}

CallOffer call_offer(const words::Words& words, const std::string& name, const std::optional<calendar::Event>& event) {
  if (!event) {
    return {words::fill(words.call_in, "{app}", name), std::string(words.record_prompt), std::nullopt};
  }
  std::string title(api::trim_white(event->title));
  if (title.empty()) title = words.record_meeting;
  return {title, words::fill(words.call_record_into, "{app}", name), "k:" + event->key};
}

runtime::Task<void> call_prompt(App& app, std::string name) {
  const words::Words& words = words::current(app.state);
  std::optional<calendar::Event> event;
  auto snapshot = co_await calendar::load_calendar(app, false, false);
  if (snapshot) event = due_event(snapshot->events, base::DateTime::now_utc());
  CallOffer offer = call_offer(words, name, event);
  co_await runtime::spawn_blocking(app.blocking, [&] {
    notifications::show_call(name, offer.target, offer.title, offer.body, words);
    return true;
  });
}

}  // namespace quillet::calls
