/*
 * Chooses the meeting a call notification offers to record into, then shows that notification.
 * `find_offer` first asks for a planned meeting due now and otherwise falls back to `due_event`
 * over the calendar snapshot. `call_offer` turns the match, if any, into the notification's title,
 * body and target, and `call_prompt` shows it on the blocking pool.
 */
#include "awareness/call_prompt.h"

#include "app/state.h"
#include "awareness/notifications.h"
#include "api/body_text.h"
#include "runtime/coroutine_warnings.h"

#include <cstdlib>

namespace quillet::calls {

namespace {

MeetingMatch named_match(const words::Words& words, std::string target, std::string_view name) {
  std::string trimmed(api::trim_white(name));
  // A name that is blank after trimming becomes the "record meeting" text.
  if (trimmed.empty()) trimmed = words.record_meeting;
  return {std::move(target), std::move(trimmed)};
}

}  // namespace

std::optional<calendar::Event> due_event(const std::vector<calendar::Event>& events, const base::DateTime& now) {
  const int64_t at = now.unix_seconds();
  std::optional<calendar::Event> nearest;
  // This distance is read only once `nearest` is set.
  int64_t nearest_distance = 0;
  for (const auto& event : events) {
    if (event.recorded) continue;
    auto start = base::DateTime::parse(event.scheduled_at);
    if (!start || !planned::due(*start, event.length_min, now)) continue;
    // The distance is absolute, so starts before and after now compare alike. For example, at
    // 10:00 an event starting at 09:50 (600 s) loses to one starting at 10:05 (300 s). The strict
    // `<` keeps the first of equally near events.
    const int64_t distance = std::llabs(at - start->unix_seconds());
    if (!nearest || distance < nearest_distance) {
      nearest = event;
      nearest_distance = distance;
    }
  }
  return nearest;
}

MeetingMatch planned_match(const words::Words& words, const planned::TimedRow& row) {
  return named_match(words, row.noteId, row.label);
}

MeetingMatch event_match(const words::Words& words, const calendar::Event& event) {
  // The "k:" prefix marks the target as a calendar key rather than a note id.
  return named_match(words, "k:" + event.key, event.title);
}

CallOffer call_offer(const words::Words& words, const std::string& name, const std::optional<MeetingMatch>& meeting) {
  if (!meeting) {
    // With no meeting, the title names the application, the body is the plain prompt, and there is
    // no target.
    return {words::fill(words.call_in, "{app}", name), std::string(words.record_prompt), std::nullopt};
  }
  return {meeting->name, words::fill(words.call_record_into, "{app}", name), meeting->target};
}

runtime::Task<CallOffer> find_offer(App& app, calendar::Calendar& calendar, std::string name, awareness::Moment at) {
  const words::Words& words = words::current(app.state);
  std::optional<MeetingMatch> meeting;
  auto planned = co_await planned::due_now(app, at);
  if (planned) {
    meeting = planned_match(words, *planned);
  } else {
    // The calendar is consulted only when no planned meeting is due. A failed load leaves
    // `meeting` empty, which gives the plain offer.
    auto snapshot = co_await calendar.load(app, false, false);
    if (snapshot) {
      auto event = due_event(snapshot->events, at.utc);
      if (event) meeting = event_match(words, *event);
    }
  }
  co_return call_offer(words, name, meeting);
}

runtime::Task<void> call_prompt(App& app, std::string name) {
  const words::Words& words = words::current(app.state);
  CallOffer offer = co_await find_offer(app, calendar::program_calendar(), name, awareness::Moment::now());
  // The by-reference captures stay valid because the blocking call is awaited here.
  co_await runtime::spawn_blocking(app.blocking, [&] {
    notifications::show_call(name, offer.target, offer.title, offer.body, words);
    return true;
  });
}

}  // namespace quillet::calls
