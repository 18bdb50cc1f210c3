#pragma once
// Every system notification of the program goes through here: the meeting
// questions and reports ("meeting.<kind>.<note id>"), the offers to record a
// call ("call.<app>" or "call.<app>#<target>") and the meetings that begin
// ("event.<calendar key>"). Clicks, buttons and withdrawals work on these
// identifiers alone.
//
// Showing and withdrawing block for the bus (up to 2 s for the permission
// question): call them on the runtime's pool for blocking work. A click only
// starts a task.
#include "app/app.h"
#include "app/words.h"
#include "awareness/notify_bus.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillet::notifications {

// What a click or a button means.
struct Open {
  std::string note_id;
  bool operator==(const Open&) const = default;
};
struct Call {
  std::string name;
  std::optional<std::string> target;  // a note id, or "k:" + a calendar key
  bool operator==(const Call&) const = default;
};
struct Event {
  std::string key;
  bool join = false;
  bool operator==(const Event&) const = default;
};
struct End {
  std::string note_id;
  bool operator==(const End&) const = default;
};
struct Keep {
  std::string note_id;
  bool operator==(const Keep&) const = default;
};
using Response = std::variant<Open, Call, Event, End, Keep>;

// The response of a click (action "default") or a button on the notification
// with that identifier; none for identifiers of another form.
std::optional<Response> parse_response(std::string_view identifier, std::string_view action);

// The identifier of a call notification.
std::string call_identifier(std::string_view name, const std::optional<std::string>& target);

class Notifier {
 public:
  explicit Notifier(App& app);

  // "meeting.<kind>.<id>"; the question "ended" carries "End recording" and "Keep going".
  void show_meeting(std::string_view kind, std::string_view title, std::string_view body, std::string_view id,
                    const words::Words& words);
  // The offer to record a call, with the button "Record".
  void show_call(std::string_view name, const std::optional<std::string>& target, std::string_view title,
                 std::string_view body, const words::Words& words);
  // A calendar meeting that begins, with the button "Join and record".
  void show_event_start(std::string_view key, std::string_view title, std::string_view body,
                        const words::Words& words);

  // A failure the user would not see otherwise ("quillet.<what>"), without
  // buttons; a click does nothing.
  void show_notice(std::string_view what, std::string_view body);

  void withdraw_call(std::string_view name);  // "call.<name>" and "call.<name>#..."
  void withdraw_calls();
  void withdraw_ended();
  void withdraw_event_starts();

  // The identifiers shown and not withdrawn, in the order first shown.
  std::vector<std::string> posted() const { return bus_.posted(); }

  // What the user's click or button does: starts the action as a task.
  void respond(const std::string& identifier, const std::string& action);

 private:
  // "granted" or "unsupported"; nothing is shown unless granted.
  bool permitted(std::string_view what);

  App& app_;
  NotifyBus bus_;
};

// The program's notifier, made by `init` during setup; the functions below
// do nothing before it.
void init(App& app);
Notifier* program_notifier();

void show_meeting(std::string_view kind, std::string_view title, std::string_view body, std::string_view id,
                  const words::Words& words);
void show_call(std::string_view name, const std::optional<std::string>& target, std::string_view title,
               std::string_view body, const words::Words& words);
void show_event_start(std::string_view key, std::string_view title, std::string_view body, const words::Words& words);
void show_notice(std::string_view what, std::string_view body);
void withdraw_call(std::string_view name);
void withdraw_calls();
void withdraw_ended();
void withdraw_event_starts();

}  // namespace quillet::notifications
