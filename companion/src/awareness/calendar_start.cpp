/*
 * Turns the calendar snapshot into meeting-start notifications. `watch_calendar` sleeps, then runs
 * `StartWatch::pass`, and repeats. A pass forgets old announcements, then stops early when
 * calendars are off, the user is signed out, the desktop app runs, call prompts are off or a
 * meeting is under way. Otherwise it loads the snapshot, which may come from the cache, and picks
 * events in their start window with `starting`. It then shows one notification per event key,
 * built from `start_body` plus, when the event has a note, the preparation headline.
 */
#include "awareness/calendar_start.h"

#include "api/body_text.h"
#include "api/client.h"
#include "app/shell_hooks.h"
#include "app/state.h"
#include "app/words.h"
#include "awareness/meeting_text.h"
#include "base/log.h"
#include "runtime/coroutine_warnings.h"
#include "runtime/time.h"

namespace quillet::calendar {
namespace {

constexpr std::string_view kStartLog = "quillet_companion_lib::calendar";
// A slow preparation request only costs the headline; it never holds the pass for more than 3 s.
constexpr auto kPrepLimit = std::chrono::seconds(3);

// The body with the server's headline of the meeting's preparation added on
// a line of its own, when the preparation is ready within 3 s.
runtime::Task<std::string> with_headline(App& app, std::string body, std::string note_id) {
  auto client = app.state.client().snapshot_in(app.state.client().workspace());
  auto prep = co_await runtime::with_timeout(kPrepLimit, client.meeting_prep(std::move(note_id)));
  // A timeout, a failed request, an empty answer or an answer that is not an object all give the
  // body unchanged.
  if (!prep || !*prep || !(*prep)->is_object()) co_return body;
  const json::Value& answer = **prep;
  auto status = answer.find("status");
  auto headline = answer.find("headline");
  if (status == answer.end() || *status != "ready" || headline == answer.end() || !headline->is_string()) {
    co_return body;
  }
  std::string line(api::trim_white(headline->get_ref<const std::string&>()));
  if (line.empty()) co_return body;
  // For example, body "X" with headline "  Y  " gives "X\nY". An empty body gives just "Y".
  co_return body.empty() ? line : body + "\n" + line;
}

}  // namespace

std::string start_body(const Event& event) {
  std::optional<std::string> platform;
  if (event.link) platform = meeting_platform(*event.link);
  std::vector<std::string> people;
  for (const auto& participant : event.participants) {
    // Participants that are not objects, or that have no text "name", add nobody. Each name that
    // is kept adds only its first word.
    if (!participant.is_object()) continue;
    auto name = participant.find("name");
    if (name != participant.end() && name->is_string()) people.push_back(first_word(name->get_ref<const std::string&>()));
  }
  return start_body_text(platform, people_text(people));
}

std::vector<const Event*> starting(const std::vector<Event>& events, const base::DateTime& now) {
  std::vector<const Event*> out;
  for (const Event& event : events) {
    if (event.recorded || !event.link) continue;
    auto start = base::DateTime::parse(event.scheduled_at);
    if (!start) continue;
    // The window runs from 30 s before the start to 120 s after it, and both ends are included.
    // For example, a start at 10:00:00 matches from 09:59:30 through 10:02:00, but not at
    // 10:02:01.
    const auto from = base::DateTime::from_unix(start->unix_seconds() - 30, start->nanos());
    const auto until = base::DateTime::from_unix(start->unix_seconds() + 120, start->nanos());
    if (from <= now && now <= until) out.push_back(&event);
  }
  return out;
}

runtime::Task<void> StartWatch::pass(App& app, awareness::Moment at) {
  // Entries older than `kAnnouncedFor` are dropped, so that key can be announced again after that
  // long.
  std::erase_if(announced_, [&](const auto& entry) { return at.steady - entry.second >= awareness::kAnnouncedFor; });

  const auto settings = app.state.settings();
  if (!settings.calendars || !app.state.signed_in()) co_return;
  const bool desktop = co_await awareness::desktop_running(app, gate_);
  if (desktop || !settings.call_prompt) co_return;
  const bool busy = co_await awareness::meeting_under_way(app, gate_);
  if (busy) co_return;

  // Neither flag is set, so the user is never asked and a cached snapshot may stand in for a
  // recorder run.
  auto snapshot = co_await calendar_.load(app, false, false);
  if (!snapshot) co_return;
  for (const Event* event : starting(snapshot->events, at.utc)) {
    // An event stays in its window over several passes. `try_emplace` fails for a key already
    // announced, so each key gets one notification.
    if (!announced_.try_emplace(event->key, at.steady).second) continue;
    const words::Words& texts = words::current(app.state);
    std::string name(api::trim_white(event->title));
    if (name.empty()) name = texts.record_meeting;
    std::string title = words::fill(texts.meeting_starting, "{name}", name);
    std::string body = start_body(*event);
    if (event->note_id) body = co_await with_headline(app, std::move(body), *event->note_id);
    QLOG_INFO(kStartLog, "calendar: a meeting begins without a call");
    // The references stay valid because the pass awaits the blocking call before moving to the
    // next event.
    co_await runtime::spawn_blocking(app.blocking, [&app, &event, &title, &body] {
      app.shell.show_event_start_notification(event->key, title, body);
    });
  }
}

runtime::Task<void> watch_calendar(App& app, awareness::WatchGate gate) {
  StartWatch watch(program_calendar(), std::move(gate));
  for (;;) {
    // The sleep comes first, so the first pass runs one period after the watch starts.
    co_await runtime::sleep_for(awareness::kWatchEvery);
    co_await watch.pass(app, awareness::Moment::now());
  }
}

}  // namespace quillet::calendar
