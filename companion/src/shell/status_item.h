#pragma once
// The program's icon in the desktop's tray: a StatusNotifierItem on the
// session bus with its menu exported over dbusmenu, registered with the
// desktop's StatusNotifierWatcher; while no watcher runs, an XEmbed tray icon
// (GtkStatusIcon) with the same image, tooltip and menu stands in. Main
// thread only.
#include "tray/icon.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::shell {

struct MenuEntry {
  std::string id;  // empty: a separator
  std::string label;
};

// A point or an area on the screen, in physical pixels.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class StatusItem {
 public:
  struct Handlers {
    std::function<void(ScreenRect at)> activate;        // the primary click, where it happened
    std::function<void(const std::string& id)> menu;    // a menu item was chosen
    std::function<void()> hover;                        // the pointer came over the icon
  };

  StatusItem(std::string id, std::string tooltip, std::vector<MenuEntry> menu, Handlers handlers);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Exports the item on the session bus (when there is one) and starts
  // following the watcher; the tray icon stands in until a watcher takes the
  // item. Fails only when neither can be made.
  bool start();

  // The images to show, one per size.
  void set_icon(const std::vector<tray_icon::Image>& images);
  // Changes the text of one menu item; an unknown id is skipped.
  void set_label(const std::string& id, const std::string& label);
  std::string label(const std::string& id) const;

  // The stand-in tray icon is in use (no watcher has the item).
  bool using_fallback() const;
  // Where the icon was last seen: the stand-in icon's area, or the point of
  // the last primary click on the item.
  std::optional<ScreenRect> area() const;

  // The item's bus name and object paths.
  std::string bus_name() const;
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quillet::shell
