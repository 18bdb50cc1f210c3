/*
 * Declares the presence registry's host over this program and `make_presence`, which installs it
 * and the registry on the Program. Every override answers from or acts on the Program's own
 * holders.
 */
#pragma once
// The presence record's window system: the program's GTK windows, its pool
// record, its menu and its popover. Main thread.
#include "shell/program.h"
#include "windows/presence.h"

namespace quillet::shell {

// Each override forwards to the Program's holders, so one host serves the whole process alongside
// the registry built over it.
class ProgramPresenceHost final : public presence::Host {
 public:
  explicit ProgramPresenceHost(Program& app) : app_(app) {}

  std::vector<std::string> labels() override;
  bool exists(const std::string& label) override;
  std::optional<bool> visible(const std::string& label) override;
  std::optional<bool> minimized(const std::string& label) override;
  std::optional<quillet::windows::Frame> frame(const std::string& label) override;
  void set_title(const std::string& label, const std::string& title) override;
  std::vector<std::string> covered_windows(const std::string& except) override;
  std::vector<std::string> shortcut_hidden() override;
  void order_out(const std::string& label) override;
  std::optional<pool::Bound> assigned(const std::string& label) override;
  std::optional<std::string> workspace_for(const std::string& label) override;
  std::vector<std::pair<std::string, pool::Bound>> contents() override;
  std::optional<std::string> compose_window() override;
  tl::expected<void, std::string> set_activation_policy(bool regular) override;
  bool hand_focus() override;
  void later(std::chrono::milliseconds delay, std::function<void()> work) override;
  tl::expected<void, std::string> open(const presence::Saved& saved) override;
  void show(const std::string& label) override;
  void focus(const std::string& label) override;
  void unminimize(const std::string& label) override;
  bool popover_shown() override;
  bool quitting() override;
  void announce_open_windows() override;
  void refresh_menu() override;

 private:
  // Finds a window by label through the windows holder, giving null when that holder is absent or
  // the label is unknown.
  GtkWindow* window(const std::string& label);
  // A reference, not ownership: the Program must outlive this host.
  Program& app_;
};

// Builds the program's presence record over its windows.
void make_presence(Program& app);

}  // namespace quillet::shell
