#include "app_fixture.h"

#include <new>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>
#include <thread>

namespace quillet::test {

// mkdtemp fills in the XXXXXX of the pattern in place, creating a directory only this process
// named, so pattern.data() must be a writable buffer.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-sync-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

// The error_code overload keeps the destructor from throwing, and a failed removal is ignored.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Entries are keyed by base URL, and each access takes the mutex because the app may reach the
// keychain from worker threads.
std::optional<std::string> MemoryKeychain::load(std::string_view base_url) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(base_url));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// While refusing_ is set, store fails and leaves the entries unchanged, which lets a test act out
// a keychain that will not save.
bool MemoryKeychain::store(std::string_view base_url, std::string_view token) {
  if (refusing_) return false;
  std::lock_guard lock(mutex_);
  entries_[std::string(base_url)] = std::string(token);
  return true;
}

void MemoryKeychain::clear(std::string_view base_url) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::string(base_url));
}

// Returns a copy taken under the lock, so the caller can inspect it while the app keeps writing.
std::map<std::string, std::string> MemoryKeychain::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

void RecordingShell::emit_all(std::string_view event, const json::Value& payload) {
  // fetch_sub returns the previous value. With failing_status_events at 2, the first two
  // library-status events throw before anything is recorded, and the third sees 0 and is recorded.
  if (event == "library-status" && failing_status_events.fetch_sub(1) > 0) throw std::bad_alloc();
  std::lock_guard lock(mutex_);
  calls_.push_back("event:" + std::string(event));
  events_.emplace_back(std::string(event), payload);
}

// Targeted events are logged as "event:<name>@<label>" but their payloads go into the same list as
// broadcast ones, so events(name) does not tell them apart.
void RecordingShell::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  calls_.push_back("event:" + std::string(event) + "@" + std::string(label));
  events_.emplace_back(std::string(event), payload);
}

tl::expected<void, std::string> RecordingShell::register_hotkey(const hotkey::Hotkey& hotkey) {
  const std::string text = hotkey::canonical(hotkey);
  // The attempt is logged before the taken check, so a refused registration still shows up in
  // calls(). The same canonical text is used for both the log and the taken lookup.
  call("register:" + text);
  std::lock_guard lock(mutex_);
  if (taken.contains(text)) return tl::unexpected(std::string("hotkey_taken"));
  return {};
}

void RecordingShell::unregister_hotkey(const hotkey::Hotkey& hotkey) { call("unregister:" + hotkey::canonical(hotkey)); }

bool RecordingShell::window_focused(std::string_view label) {
  std::lock_guard lock(mutex_);
  return focused.contains(std::string(label));
}

// A binding's action is logged as "action:<kind name>:<target value>", for example
// "action:note:n1".
void RecordingShell::run_shortcut_action(const shortcuts::Action& action) {
  switch (action.kind) {
    case shortcuts::Action::Kind::Popover: return call("action:popover");
    case shortcuts::Action::Kind::Compose: return call("action:compose");
    case shortcuts::Action::Kind::Binding:
      return call("action:" + std::string(shortcuts::kind_name(action.target.kind)) + ":" + action.target.value);
  }
}

void RecordingShell::note_changed(std::optional<std::string> note_id) {
  // With no note id the log reads "note_changed:*".
  call("note_changed:" + note_id.value_or("*"));
}

bool RecordingShell::note_window_focused(std::string_view note_id) {
  std::lock_guard lock(mutex_);
  return focused_note_ && *focused_note_ == note_id;
}

std::optional<std::string> RecordingShell::note_window(std::string_view note_id) {
  std::lock_guard lock(mutex_);
  auto it = note_windows_.find(std::string(note_id));
  if (it == note_windows_.end()) return std::nullopt;
  return it->second;
}

void RecordingShell::show_note_window(std::string note_id, std::string label) {
  std::lock_guard lock(mutex_);
  note_windows_[std::move(note_id)] = std::move(label);
}

void RecordingShell::show_meeting_notification(std::string_view kind, std::string title, std::string body,
                                               std::string note_id) {
  std::lock_guard lock(mutex_);
  notifications_.push_back(json::Value{{"kind", kind}, {"title", title}, {"body", body}, {"id", note_id}});
  // A notification raised on one of the runtime's worker threads is counted. This only works once
  // AppFixture has set runtime.
  if (runtime != nullptr && runtime->on_worker()) ++notifications_on_workers_;
}

int RecordingShell::notifications_on_workers() {
  std::lock_guard lock(mutex_);
  return notifications_on_workers_;
}

void RecordingShell::show_event_start_notification(std::string key, std::string title, std::string body) {
  std::lock_guard lock(mutex_);
  notifications_.push_back(json::Value{{"kind", "event"}, {"title", title}, {"body", body}, {"id", key}});
  if (runtime != nullptr && runtime->on_worker()) ++notifications_on_workers_;
}

void RecordingShell::focus_note(std::optional<std::string> note_id) {
  std::lock_guard lock(mutex_);
  focused_note_ = std::move(note_id);
}

std::vector<json::Value> RecordingShell::notifications() {
  std::lock_guard lock(mutex_);
  return notifications_;
}

// Counts the request and answers false at once, without using the store or the client.
api::Task<api::ApiResult<bool>> RecordingShell::prefetch_media(store::Store&, std::string, api::ApiClient) {
  ++prefetches;
  co_return false;
}

std::vector<std::string> RecordingShell::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Payloads of the named event come back in the order they were recorded.
std::vector<json::Value> RecordingShell::events(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<json::Value> out;
  for (const auto& [n, payload] : events_) {
    if (n == name) out.push_back(payload);
  }
  return out;
}

// Clears only the call log and events. Notifications, taken and focused keep their contents.
void RecordingShell::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  events_.clear();
}

void RecordingShell::call(std::string what) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(what));
}

// The runtime is created first because the state, libraries and app all take its executors.
// Without a data_dir they all use the scratch directory, and the app gets the real keychain only
// when one is passed.
AppFixture::AppFixture(std::string base_url, api::Timeouts timeouts, keychain::Keychain* real_keychain,
                       std::optional<std::filesystem::path> data_dir)
    : runtime(std::move(*runtime::Runtime::create())),
      state(std::make_unique<state::AppState>(runtime->executor(), data_dir.value_or(dir.path()), base_url, timeouts)),
      libraries(std::make_unique<library::Libraries>(runtime->executor(), data_dir.value_or(dir.path()), base_url)),
      app(std::make_unique<App>(App{runtime->executor(), runtime->blocking_executor(), *state, *libraries,
                                    real_keychain ? *real_keychain : keychain,
                                    shell})) {
  shell.runtime = runtime.get();
}

AppFixture::~AppFixture() {
  // Tasks still running (the loop, the relay) stop first; the HTTP engine
  // (held by the state's client) goes before the runtime whose timers it uses.
  // A request still in flight when the runtime shuts down takes the HTTP
  // engine down with it mid-transfer; the detached profile refreshes that a
  // session starts end within moments, so let them.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  runtime->stop();
  // The app is built over the state and libraries, so it is destroyed before them.
  app.reset();
  libraries.reset();
  state.reset();
  runtime.reset();
}

// Polls every 10 ms until the limit and then checks once more, so a condition that is met just at
// the deadline still counts. On timeout it returns false without failing the test.
bool AppFixture::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::string hex_id(int n) {
  char buffer[32];
  // %024x zero-pads to 24 hex digits, so 255 gives 22 zeros followed by "ff".
  std::snprintf(buffer, sizeof buffer, "%024x", n);
  return buffer;
}

}  // namespace quillet::test

namespace quillet::test {

std::string unreachable_base_url() {
  // Binding to port 0 lets the kernel pick a free loopback port. Its number is read back and the
  // socket is closed, so a request to the returned URL finds nothing listening.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

std::string self_path() {
  char buffer[4096];
  // readlink does not add a terminating NUL, so the returned length bounds the string. A failure
  // gives an empty string.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string read_text(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quillet::test
