#pragma once
// The desktop's notification server (org.freedesktop.Notifications) over the
// session bus. The program names its notifications with identifiers of its
// own ("call.Zoom", "meeting.ended.<note id>"); this layer keeps the
// server's numeric id of each, so that posting an identifier again replaces
// its notification and a withdrawal closes every identifier of a prefix.
//
// Clicks and buttons come back as the server's ActionInvoked signal; a click
// on the notification itself is the action "default". A signal counts only
// when it comes from the connection that owns the server's name at that
// moment and names an id that this layer posted: any other connection on the
// bus can emit a signal with the same name.
//
// Every call blocks for the bus: run them on the runtime's pool for blocking
// work. Signals are received on a thread of the layer's own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::notifications {

// A button: the action's identifier and its title.
using Button = std::pair<std::string, std::string>;

class NotifyBus {
 public:
  // Called on the layer's thread with the identifier and the action.
  using OnAction = std::function<void(const std::string& identifier, const std::string& action)>;

  // `desktop_entry` is the program's identifier, sent as the "desktop-entry"
  // hint. Connects to the session bus when first needed.
  NotifyBus(std::string app_name, std::string desktop_entry, OnAction on_action);
  ~NotifyBus();
  NotifyBus(const NotifyBus&) = delete;
  NotifyBus& operator=(const NotifyBus&) = delete;

  // "granted" when the server answers GetServerInformation within 2 s,
  // "unsupported" otherwise.
  std::string permission();
  // Shows (or replaces) the notification of `identifier` with a click action
  // and the buttons. Failures are logged.
  void post(std::string_view identifier, std::string_view title, std::string_view body,
            const std::vector<Button>& buttons);
  // Closes and forgets every identifier that `matches`; the others stay.
  void withdraw(const std::function<bool(std::string_view identifier)>& matches);
  // The identifiers posted and not withdrawn, in the order first posted.
  std::vector<std::string> posted() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `text` with "&", "<" and ">" written as entities, for servers that read
// bodies as markup.
std::string markup_escaped(std::string_view text);

}  // namespace quillet::notifications
