/*
 * Builds the program's notification identifiers, posts them through one NotifyBus and maps clicks
 * back to actions. The bus reports an identifier and an action on its own thread; respond parses
 * them with parse_response and spawns run_response on the app's executor, detached, so the bus
 * thread is never held by the action. Each show method asks the server's permission before
 * posting, and withdrawals choose identifiers by prefix. One program-wide Notifier sits behind a
 * mutex: init makes it once, and the free functions forward to it and do nothing until it exists.
 */
#include "awareness/notifications.h"

#include "awareness/notification_actions.h"
#include "base/log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <mutex>

namespace quillet::notifications {

namespace {

constexpr std::string_view kNotificationsTarget = "quillet_companion_lib::notifications";
// The program's identifier: the desktop groups and themes our notifications by it.
constexpr const char* kDesktopEntry = "app.quillet.companion";

bool begins(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

}  // namespace

// For "call." the action is ignored: "call.Zoom#k:abc" gives Call{"Zoom", "k:abc"}, while
// "call.Zoom" and "call.Zoom#" both give no target, since nothing follows the '#'.
std::optional<Response> parse_response(std::string_view identifier, std::string_view action) {
  if (begins(identifier, "call.")) {
    std::string_view rest = identifier.substr(5);
    auto hash = rest.find('#');
    Call call{std::string(rest.substr(0, hash)), std::nullopt};
    if (hash != std::string_view::npos && hash + 1 < rest.size()) call.target = std::string(rest.substr(hash + 1));
    return call;  // a click records as the "record" button does
  }
  // A bare "event." gives none; only the action "join" joins, and any other action, "default"
  // included, opens the note.
  if (identifier.size() > 6 && begins(identifier, "event.")) {
    return Event{std::string(identifier.substr(6)), action == "join"};
  }
  // "reminder.42.x" gives Open{"42"}: the text after the first dot is dropped, and an empty id
  // gives none.
  if (begins(identifier, "reminder.")) {
    std::string_view rest = identifier.substr(9);
    std::string_view id = rest.substr(0, rest.find('.'));
    if (id.empty()) return std::nullopt;
    return Open{std::string(id)};
  }
  // "meeting.ended.7" gives End{"7"} for "end", Keep{"7"} for "keep" and Open{"7"} otherwise;
  // every other kind opens the note. "meeting.ended" without a second dot gives none.
  if (begins(identifier, "meeting.")) {
    std::string_view rest = identifier.substr(8);
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view kind = rest.substr(0, dot);
    std::string_view id = rest.substr(dot + 1);
    id = id.substr(0, id.find('.'));
    if (id.empty()) return std::nullopt;
    if (kind == "ended") {
      if (action == "end") return End{std::string(id)};
      if (action == "keep") return Keep{std::string(id)};
    }
    return Open{std::string(id)};
  }
  return std::nullopt;
}

// The form parse_response reads back: name "Zoom" and target "k:abc" give "call.Zoom#k:abc".
std::string call_identifier(std::string_view name, const std::optional<std::string>& target) {
  std::string identifier = "call." + std::string(name);
  if (target) identifier += "#" + *target;
  return identifier;
}

// The callback captures this, so the bus, a member, must not outlive the Notifier.
Notifier::Notifier(App& app)
    : app_(app), bus_("Quillet", kDesktopEntry, [this](const std::string& identifier, const std::string& action) {
        respond(identifier, action);
      }) {}

// Asks the server each time, which can block up to 2 s; `what` only names the skipped notification
// in the log.
bool Notifier::permitted(std::string_view what) {
  std::string state = bus_.permission();
  if (state == "granted") return true;
  QLOG_INFO(kNotificationsTarget, "no notification server; skipped {}", what);
  return false;
}

void Notifier::show_meeting(std::string_view kind, std::string_view title, std::string_view body,
                            std::string_view id, const words::Words& words) {
  const std::string identifier = "meeting." + std::string(kind) + "." + std::string(id);
  if (!permitted(identifier)) return;
  std::vector<Button> buttons;
  // Only the kind "ended" gets buttons; every other kind has just the click action.
  if (kind == "ended") buttons = {{"end", std::string(words.end_recording)}, {"keep", std::string(words.keep_going)}};
  bus_.post(identifier, title, body, buttons);
}

// Reads the permission itself rather than through permitted, so the state is logged for every call
// notification, granted or not.
void Notifier::show_call(std::string_view name, const std::optional<std::string>& target, std::string_view title,
                         std::string_view body, const words::Words& words) {
  std::string state = bus_.permission();
  QLOG_INFO(kNotificationsTarget, "call notification for {}: permission {}", name, state);
  if (state != "granted") return;
  bus_.post(call_identifier(name, target), title, body, {{"record", std::string(words.record)}});
}

void Notifier::show_event_start(std::string_view key, std::string_view title, std::string_view body,
                                const words::Words& words) {
  const std::string identifier = "event." + std::string(key);
  if (!permitted(identifier)) return;
  bus_.post(identifier, title, body, {{"join", std::string(words.join_and_record)}});
}

// A "quillet." identifier matches no form in parse_response, so respond drops its click.
void Notifier::show_notice(std::string_view what, std::string_view body) {
  const std::string identifier = "quillet." + std::string(what);
  if (!permitted(identifier)) return;
  bus_.post(identifier, "Quillet", body, {});
}

// Matching the exact name or "name#" keeps "call.ZoomX" when "Zoom" is withdrawn.
void Notifier::withdraw_call(std::string_view name) {
  const std::string exact = "call." + std::string(name);
  const std::string targeted = exact + "#";
  bus_.withdraw([&](std::string_view id) { return id == exact || id.starts_with(targeted); });
}

void Notifier::withdraw_calls() {
  bus_.withdraw([](std::string_view id) { return id.starts_with("call."); });
}

void Notifier::withdraw_ended() {
  bus_.withdraw([](std::string_view id) { return id.starts_with("meeting.ended."); });
}

void Notifier::withdraw_event_starts() {
  bus_.withdraw([](std::string_view id) { return id.starts_with("event."); });
}

// Identifiers of another form, such as notices, are dropped here; the parsed response is moved
// into the task.
void Notifier::respond(const std::string& identifier, const std::string& action) {
  auto response = parse_response(identifier, action);
  if (!response) return;
  asio::co_spawn(app_.executor, run_response(app_, std::move(*response)), asio::detached);
}

namespace {

// Guards only the making and reading of the pointer, not the Notifier's own calls.
std::mutex program_notifier_lock;
std::unique_ptr<Notifier> the_notifier;

// The pointer is taken under the lock, then f runs with the lock released.
template <typename F>
void with_notifier(F&& f) {
  if (Notifier* notifier = program_notifier()) f(*notifier);
}

}  // namespace

// A second init keeps the first Notifier, and its `app` is not used.
void init(App& app) {
  std::lock_guard guard(program_notifier_lock);
  if (!the_notifier) the_notifier = std::make_unique<Notifier>(app);
}

Notifier* program_notifier() {
  std::lock_guard guard(program_notifier_lock);
  return the_notifier.get();
}

void show_meeting(std::string_view kind, std::string_view title, std::string_view body, std::string_view id,
                  const words::Words& words) {
  with_notifier([&](Notifier& n) { n.show_meeting(kind, title, body, id, words); });
}
void show_call(std::string_view name, const std::optional<std::string>& target, std::string_view title,
               std::string_view body, const words::Words& words) {
  with_notifier([&](Notifier& n) { n.show_call(name, target, title, body, words); });
}
void show_event_start(std::string_view key, std::string_view title, std::string_view body, const words::Words& words) {
  with_notifier([&](Notifier& n) { n.show_event_start(key, title, body, words); });
}
void show_notice(std::string_view what, std::string_view body) {
  with_notifier([&](Notifier& n) { n.show_notice(what, body); });
}
void withdraw_call(std::string_view name) {
  with_notifier([&](Notifier& n) { n.withdraw_call(name); });
}
void withdraw_calls() {
  with_notifier([](Notifier& n) { n.withdraw_calls(); });
}
void withdraw_ended() {
  with_notifier([](Notifier& n) { n.withdraw_ended(); });
}
void withdraw_event_starts() {
  with_notifier([](Notifier& n) { n.withdraw_event_starts(); });
}

}  // namespace quillet::notifications
