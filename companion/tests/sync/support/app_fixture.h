#pragma once
// A whole program state for a test: runtime, AppState on a temporary data
// directory, Libraries, an in-memory keychain and a shell that records what
// it was asked to do.
#include "app/app.h"
#include "app/state.h"
#include "app/keychain.h"
#include "sync/libraries.h"
#include "runtime/runtime.h"
#include "app/shell_hooks.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillet::test {

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class MemoryKeychain final : public keychain::Keychain {
 public:
  std::optional<std::string> load(std::string_view base_url) override;
  bool store(std::string_view base_url, std::string_view token) override;
  void clear(std::string_view base_url) override;
  std::map<std::string, std::string> entries();
  // Every later store fails, as with no Secret Service on the desktop.
  void refuse_stores() { refusing_ = true; }

 private:
  std::atomic<bool> refusing_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

class RecordingShell final : public shell::ShellHooks {
 public:
  void emit_all(std::string_view event, const json::Value& payload) override;
  void reset_meeting_open() override { call("reset_meeting_open"); }
  void reload_shortcuts() override { call("reload_shortcuts"); }
  void refresh_tray() override { call("refresh_tray"); }
  void reset_window_pool() override { call("reset_window_pool"); }
  void forget_calendar() override { call("forget_calendar"); }
  void wake_call_watch() override { call("wake_call_watch"); }
  void forget_closed_windows() override { call("forget_closed_windows"); }
  void close_account_windows() override { call("close_account_windows"); }
  void show_notice(std::string_view id, std::string body) override { call("notice:" + std::string(id) + ":" + body); }
  void note_changed(std::optional<std::string> note_id) override;
  void relabel_menus() override { call("relabel_menus"); }
  bool note_window_focused(std::string_view note_id) override;
  void show_meeting_notification(std::string_view kind, std::string title, std::string body,
                                 std::string note_id) override;
  // Recorded among the notifications as {"kind": "event", "title", "body", "id": the key}.
  void show_event_start_notification(std::string key, std::string title, std::string body) override;
  void reveal_file(const std::filesystem::path& path) override { call("reveal:" + path.string()); }
  // The note whose window has the focus, for note_window_focused.
  void focus_note(std::optional<std::string> note_id);
  // The notifications shown: {"kind", "title", "body", "id"}.
  std::vector<json::Value> notifications();
  // How many of them were posted from a worker of `runtime` (set by the
  // fixture) rather than from the pool for blocking work.
  int notifications_on_workers();
  const runtime::Runtime* runtime = nullptr;
  bool pill_shown() override { return pill_is_shown; }
  bool popover_shown() override { return popover_is_shown; }
  std::optional<std::string> note_window(std::string_view note_id) override;
  void update_pill() override { call("update_pill"); }
  void pill_finished(std::optional<std::string> note_id) override { call("pill_finished:" + note_id.value_or("-")); }
  void withdraw_ended_notifications() override { call("withdraw_ended"); }
  // "open_note:<id>@<workspace or ->", "show_popover", "open_link:<url>".
  void open_note_window(std::string note_id, std::optional<std::string> workspace) override {
    call("open_note:" + note_id + "@" + workspace.value_or("-"));
  }
  void show_popover() override { call("show_popover"); }
  void open_link(std::string url) override { call("open_link:" + url); }
  api::Task<api::ApiResult<bool>> prefetch_media(store::Store& store, std::string owner, api::ApiClient client) override;
  // Events to one window are recorded as "event:<name>@<label>".
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  // Hotkeys: "register:<canonical>" (refused for those in `taken`), "unregister:<canonical>".
  tl::expected<void, std::string> register_hotkey(const hotkey::Hotkey& hotkey) override;
  void unregister_hotkey(const hotkey::Hotkey& hotkey) override;
  bool window_focused(std::string_view label) override;
  // "action:popover", "action:compose", "action:<kind>:<value>".
  void run_shortcut_action(const shortcuts::Action& action) override;

  std::set<std::string> taken;    // canonical texts the desktop refuses
  std::set<std::string> focused;  // window labels with the focus

  // The calls in order, events as "event:<name>".
  std::vector<std::string> calls();
  // The payloads of one event, in order.
  std::vector<json::Value> events(const std::string& name);
  void clear();

  std::atomic<int> prefetches{0};
  // The next this many "library-status" events throw (as memory that ran
  // out would) instead of being recorded.
  std::atomic<int> failing_status_events{0};
  std::atomic<bool> pill_is_shown{false};
  std::atomic<bool> popover_is_shown{false};
  // note id -> label of the window that shows it.
  void show_note_window(std::string note_id, std::string label);

 private:
  void call(std::string what);
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, json::Value>> events_;
  std::optional<std::string> focused_note_;
  std::vector<json::Value> notifications_;
  int notifications_on_workers_ = 0;
  std::map<std::string, std::string> note_windows_;
};

class AppFixture {
 public:
  // `real_keychain` replaces the in-memory keychain, `data_dir` the fresh
  // data directory, when given.
  explicit AppFixture(std::string base_url,
                      api::Timeouts timeouts = {std::chrono::milliseconds(10'000), std::chrono::milliseconds(5'000)},
                      keychain::Keychain* real_keychain = nullptr,
                      std::optional<std::filesystem::path> data_dir = std::nullopt);
  ~AppFixture();

  template <typename T>
  T run(api::Task<T> task) {
    return runtime->block_on(std::move(task));
  }
  // Waits (up to `limit`) until `done` holds, polling.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

  ScratchDir dir;
  std::unique_ptr<runtime::Runtime> runtime;
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<library::Libraries> libraries;
  MemoryKeychain keychain;
  RecordingShell shell;
  std::unique_ptr<App> app;
};

// A loopback address where nothing listens.
std::string unreachable_base_url();
// 24 hexadecimal digits made from a small number.
std::string hex_id(int n);
// The path of this test program, for tests that run it again as a child.
std::string self_path();
// The whole text of a file; "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// A command's answer through the dispatcher: resolved (ok) or rejected, with its value.
struct CommandAnswer {
  bool ok;
  json::Value value;
};

}  // namespace quillet::test
