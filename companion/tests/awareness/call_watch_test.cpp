// The call watch's decisions with a clock of the test's own: when a call is
// offered and offered again, when the call-ended hint fires, and the texts of
// the offer; what a click on a notification means; which meeting links open.
#include "app/words.h"
#include "awareness/call_prompt.h"
#include "awareness/call_watch.h"
#include "awareness/meeting_link.h"
#include "awareness/notifications.h"
#include "calls/end_hint.h"

#include <gtest/gtest.h>

namespace quillet::calls {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The base instant sits one hour into the watch's clock, so every test counts its seconds from
// here, and a time one second earlier is still a valid instant.
const Instant t0 = Instant(std::chrono::hours(1));

// One fresh pass with these applications holding the microphone.
Strings pass(Watch& watch, std::set<std::string> apps, Instant now, bool suppressed = false, bool prompts = true) {
  // The set replaces current_apps whole, so an application left out of it counts as no longer
  // holding the microphone on this pass.
  watch.current_apps = std::move(apps);
  // The leading true marks the pass as fresh; the stale-data test calls offers with false there
  // instead.
  return watch.offers(true, suppressed, prompts, now);
}

TEST(CallOffers, OfferedOncePerPeriodOfUseAndAgainAfterAMinuteAway) {
  Watch watch;
  EXPECT_EQ(pass(watch, {"Zoom"}, t0), Strings{"Zoom"});
  EXPECT_EQ(pass(watch, {"Zoom"}, t0 + 2s), Strings{});
  // Away for 55 s of fresh passes: not offered again.
  EXPECT_EQ(pass(watch, {}, t0 + 4s), Strings{});
  EXPECT_EQ(pass(watch, {}, t0 + 59s), Strings{});
  // Zoom was last seen absent at 59 s after first being missed at 4 s, a 55 s absence, so it stays
  // marked as offered and nothing is returned.
  EXPECT_EQ(pass(watch, {"Zoom"}, t0 + 60s), Strings{});
  // Away for 60 s: offered again.
  EXPECT_EQ(pass(watch, {}, t0 + 62s), Strings{});
  EXPECT_EQ(pass(watch, {}, t0 + 122s), Strings{});
  // The absence was first seen at 62 s and still seen at 122 s, exactly 60 s, which clears the
  // mark and offers Zoom again.
  EXPECT_EQ(pass(watch, {"Zoom"}, t0 + 124s), Strings{"Zoom"});
}

TEST(CallOffers, TheAbsenceMustBeSeenForSixtySeconds) {
  for (int seen_away : {59, 60}) {
    Watch watch;
    pass(watch, {"Zoom"}, t0);
    pass(watch, {}, t0 + 2s);
    // Only the span between absent fresh passes counts, not the time until Zoom returns: the
    // return at 64 s is 62 s after the first absence in both rounds, yet only the 60 s span offers
    // again.
    pass(watch, {}, t0 + 2s + std::chrono::seconds(seen_away));
    Strings expected = seen_away == 60 ? Strings{"Zoom"} : Strings{};
    EXPECT_EQ(pass(watch, {"Zoom"}, t0 + 64s), expected) << seen_away;
  }
}

TEST(CallOffers, StaleDataOnlyResetTheAbsenceClocks) {
  Watch watch;
  pass(watch, {"Zoom"}, t0);
  pass(watch, {}, t0 + 2s);
  // A stale pass offers nothing and restarts the absence clocks. Without that, the absence from 2
  // s to 70 s would already exceed a minute. After it, the return at 100 s is only 30 s after the
  // next absent pass at 70 s.
  EXPECT_EQ(watch.offers(false, false, true, t0 + 40s), Strings{});
  // The absence counts again from the next fresh pass.
  EXPECT_EQ(pass(watch, {}, t0 + 70s), Strings{});
  EXPECT_EQ(pass(watch, {"Zoom"}, t0 + 100s), Strings{});
}

TEST(CallOffers, TwoAtOnceInByteOrderAndNoneWhileSuppressedOrOff) {
  Watch watch;
  // Offers come back sorted by bytes, so "Chrome" precedes "Zoom" whatever order the set was
  // filled in.
  EXPECT_EQ(pass(watch, {"Zoom", "Chrome"}, t0), (Strings{"Chrome", "Zoom"}));

  // A call that starts while a recording runs is never offered later.
  Watch recording;
  // A suppressed pass offers nothing but still marks Teams, so the unsuppressed pass two seconds
  // later has nothing new to offer.
  EXPECT_EQ(pass(recording, {"Teams"}, t0, /*suppressed=*/true), Strings{});
  EXPECT_EQ(pass(recording, {"Teams"}, t0 + 2s), Strings{});

  // Prompts off: nothing is marked, so it is offered once prompts are on.
  Watch off;
  // With prompts off nothing is returned and Slack is left unmarked.
  EXPECT_EQ(pass(off, {"Slack"}, t0, false, /*prompts=*/false), Strings{});
  EXPECT_EQ(pass(off, {"Slack"}, t0 + 2s), Strings{"Slack"});
}

TEST(CallOffers, DataOlderThanTenSecondsAreStale) {
  Watch watch;
  // A default last_known counts as not fresh, so a watch that has never had a report offers
  // nothing on fresh-data grounds.
  EXPECT_FALSE(watch.fresh(t0));
  watch.last_known = t0;
  EXPECT_TRUE(watch.fresh(t0 + 9s));
  // Freshness ends at exactly 10 s: 9 s after the report is fresh, 10 s is not.
  EXPECT_FALSE(watch.fresh(t0 + 10s));
  EXPECT_TRUE(watch.fresh(t0 - 1s));  // a report from "the future" counts
}

TEST(EndHintTest, FiresAfterAMinuteWithoutTheMicrophoneAndOnlyOnce) {
  using S = EndHint::State;
  EndHint hint;
  const std::optional<std::string> key = "meeting-1";
  // Silence counts only after the microphone was seen held for this key.
  EXPECT_FALSE(hint.step(key, S::Silent, t0));  // never seen holding it: nothing
  EXPECT_FALSE(hint.step(key, S::Holding, t0 + 2s));
  EXPECT_FALSE(hint.step(key, S::Silent, t0 + 4s));
  EXPECT_FALSE(hint.step(key, S::Silent, t0 + 63s));
  // Silence was first seen at 4 s, so 63 s is a 59 s spell and returns false, and 64 s reaches 60
  // s and fires.
  EXPECT_TRUE(hint.step(key, S::Silent, t0 + 64s));
  // Having fired, the hint stays quiet for the rest of the silence until Holding re-arms it.
  EXPECT_FALSE(hint.step(key, S::Silent, t0 + 200s));
  // Holding again re-arms it; an unknown pass forgets the quiet spell.
  EXPECT_FALSE(hint.step(key, S::Holding, t0 + 202s));
  EXPECT_FALSE(hint.step(key, S::Silent, t0 + 204s));
  // The Unknown pass drops the spell begun at 204 s, so the next spell starts at 264 s and fires
  // at 324 s, not at 264 s.
  EXPECT_FALSE(hint.step(key, S::Unknown, t0 + 240s));
  EXPECT_FALSE(hint.step(key, S::Silent, t0 + 264s));
  EXPECT_TRUE(hint.step(key, S::Silent, t0 + 324s));
  // Another recording starts over.
  EXPECT_FALSE(hint.step(std::string("meeting-2"), S::Silent, t0 + 400s));
  // With no recording key the hint never fires.
  EXPECT_FALSE(hint.step(std::nullopt, S::Silent, t0 + 500s));
}

calendar::Event event_at(std::string key, std::string start, int64_t length, std::string title = "Standup") {
  calendar::Event e;
  e.key = std::move(key);
  e.scheduled_at = std::move(start);
  e.length_min = length;
  e.title = std::move(title);
  return e;
}

// The parsed time is dereferenced unchecked, so only well-formed times are passed to it.
base::DateTime at(const char* text) { return *base::DateTime::parse(text); }

TEST(CallPromptTest, TheDueEventNearestToNow) {
  std::vector<calendar::Event> events = {event_at("a", "2026-03-01T10:00:00Z", 30),
                                         event_at("b", "not a time", 30)};
  // A 30-minute event at 10:00 is due from 09:45 to 10:30 inclusive. The unparseable event is
  // skipped rather than making the search fail.
  EXPECT_EQ(due_event(events, at("2026-03-01T09:45:00Z"))->key, "a");
  EXPECT_FALSE(due_event(events, at("2026-03-01T09:44:59Z")));
  EXPECT_EQ(due_event(events, at("2026-03-01T10:30:00Z"))->key, "a");
  EXPECT_FALSE(due_event(events, at("2026-03-01T10:30:01Z")));
  events = {event_at("early", "2026-03-01T09:50:00Z", 60), event_at("late", "2026-03-01T10:20:00Z", 60)};
  // Only "early" is due at 10:04. The window for "late" opens at 10:05, fifteen minutes before
  // 10:20.
  EXPECT_EQ(due_event(events, at("2026-03-01T10:04:00Z"))->key, "early");
  events[0].recorded = true;  // a recorded meeting is never due
  EXPECT_FALSE(due_event(events, at("2026-03-01T10:04:00Z")));
  // With "early" recorded, "late" becomes due once its window opens at 10:05.
  EXPECT_EQ(due_event(events, at("2026-03-01T10:05:00Z"))->key, "late");
}

TEST(CallPromptTest, TheOfferTextsInBothLanguages) {
  const auto& en = words::for_language("en");
  auto plain = call_offer(en, "Zoom", std::nullopt);
  EXPECT_EQ(plain.title, "Call in Zoom");
  EXPECT_EQ(plain.body, "Record the meeting in Quillet?");
  EXPECT_FALSE(plain.target);
  // The event title is trimmed of surrounding spaces. The target is "k:" followed by the event
  // key.
  auto meeting = call_offer(en, "Zoom", event_match(en, event_at("k1", "2026-03-01T10:00:00Z", 30, "  Weekly sync ")));
  EXPECT_EQ(meeting.title, "Weekly sync");
  EXPECT_EQ(meeting.body, "Call in Zoom. Record into this meeting?");
  EXPECT_EQ(meeting.target, "k:k1");
  // A title that is blank after trimming falls back to the generic "Record Meeting" name.
  EXPECT_EQ(event_match(en, event_at("k1", "x", 30, "  ")).name, "Record Meeting");
  // A planned meeting's target is its note.
  const planned::TimedRow row{"n7", " Standup\t", at("2026-03-01T10:00:00Z")};
  EXPECT_EQ(call_offer(en, "Slack", planned_match(en, row)).title, "Standup");
  // A planned match targets the bare note id, without the "k:" prefix used for calendar events.
  // The row's label is trimmed of its space and tab.
  EXPECT_EQ(call_offer(en, "Slack", planned_match(en, row)).target, "n7");
  EXPECT_EQ(planned_match(en, {"n7", "", row.start}).name, "Record Meeting");

  const auto& ru = words::for_language("ru");
  auto translated = call_offer(ru, "Zoom", std::nullopt);
  // The Russian texts are checked against the word table rather than literals, so only the filling
  // of {app} and the choice of language are pinned.
  EXPECT_EQ(translated.title, words::fill(ru.call_in, "{app}", "Zoom"));
  EXPECT_EQ(translated.body, ru.record_prompt);
  EXPECT_NE(translated.title, plain.title);
  EXPECT_NE(translated.body, plain.body);
}

}  // namespace
}  // namespace quillet::calls

namespace quillet::notifications {
namespace {

TEST(NotificationResponses, IdentifiersAndActionsMeanWhatTheySay) {
  struct Case {
    const char* identifier;
    const char* action;
    std::optional<Response> expected;
  };
  // The part after "#" is the target, and an empty one means none. "meeting.ended" maps "end",
  // "keep" and other actions to End, Keep and Open. Other meeting kinds open whatever the action.
  // An empty id, a missing kind or an unknown prefix gives nothing. A reminder takes only the
  // segment before the next dot.
  const Case cases[] = {
      {"call.Zoom", "default", Call{"Zoom", std::nullopt}},
      {"call.Zoom", "record", Call{"Zoom", std::nullopt}},
      {"call.Zoom#n1", "default", Call{"Zoom", "n1"}},
      {"call.Zoom#k:abc", "record", Call{"Zoom", "k:abc"}},
      {"call.Zoom#", "record", Call{"Zoom", std::nullopt}},
      {"event.k1", "default", Event{"k1", false}},
      {"event.k1", "join", Event{"k1", true}},
      {"event.", "join", std::nullopt},
      {"meeting.ended.n1", "end", End{"n1"}},
      {"meeting.ended.n1", "keep", Keep{"n1"}},
      {"meeting.ended.n1", "default", Open{"n1"}},
      {"meeting.ended.", "default", std::nullopt},
      {"meeting.summary.n2", "default", Open{"n2"}},
      {"meeting.stopped.n3", "default", Open{"n3"}},
      {"meeting.starts.n4", "end", Open{"n4"}},
      {"meeting.n5", "default", std::nullopt},
      {"reminder.n6.x", "default", Open{"n6"}},
      {"other.n7", "default", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_response(c.identifier, c.action), c.expected) << c.identifier;
  // call_identifier builds the same "call.<app>#<target>" form that parse_response reads back, and
  // leaves out "#" when there is no target.
  EXPECT_EQ(call_identifier("Zoom", std::nullopt), "call.Zoom");
  EXPECT_EQ(call_identifier("Zoom", "k:abc"), "call.Zoom#k:abc");
}

TEST(MeetingLinks, OnlyPlainWebAddressesOpen) {
  EXPECT_EQ(awareness::web_link("https://meet.example/abc?x=1"), "https://meet.example/abc?x=1");
  EXPECT_EQ(awareness::web_link("http://zoom.example:8080/j/1"), "http://zoom.example:8080/j/1");
  // Each of these is refused: empty or missing hosts, spaces, control characters, leading
  // whitespace, a bare flag, schemes other than http and https, and a link with no scheme.
  for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "https://", "https:///path",
                          "https://meet.example/a b", "https://meet.example/\n--flag", "https://meet.example/\x7f",
                          " https://meet.example/", "--new-window", "smb://host/share", "meet.example/x"}) {
    EXPECT_FALSE(awareness::web_link(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillet::notifications
