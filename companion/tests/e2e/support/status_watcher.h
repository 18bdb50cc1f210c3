#pragma once
// A stand-in for the desktop's StatusNotifierWatcher on the test's private
// session bus (its own connection), and calls to a tray item and its menu.
// Everything runs on the calling thread's default main context, which the
// calls iterate while they wait, so an item in the same process is served.
#include "support/page.h"  // spin_until

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::e2e {

class StatusWatcher {
 public:
  // `serve` false: only a bus connection for calls, no watcher name.
  explicit StatusWatcher(bool serve = true);
  ~StatusWatcher();
  bool ready() const { return bus_ != nullptr; }

  // The service names that registered, in order.
  const std::vector<std::string>& items() const { return items_; }
  // How many NewIcon signals the items sent.
  int new_icons() const { return new_icons_; }

  // A method call, answered or failed within the limit; the reply or nullopt.
  std::optional<GVariant*> call(const std::string& service, const std::string& path, const std::string& interface,
                                const std::string& method, GVariant* args);
  // One property of the item at /StatusNotifierItem (unboxed), or nullptr.
  GVariant* item_property(const std::string& service, const std::string& name);
  // The item's menu: (id, label) of every entry, separators with an empty label.
  std::vector<std::pair<int, std::string>> menu(const std::string& service);
  // Clicks the menu entry with that label; false when there is none.
  bool click(const std::string& service, const std::string& label);

 private:
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0, signal_ = 0;
  std::vector<std::string> items_;
  int new_icons_ = 0;
};

}  // namespace quillet::e2e
