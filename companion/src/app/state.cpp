/*
 * Holds the shared application state: the API client, the session and the settings, each guarded
 * by its own lock. It also holds a watch that marks the start-up restore finished. Accessors
 * return copies taken under the lock.
 */
#include "app/state.h"

#include "recording/meetings.h"
#include "updates/state.h"

namespace quillet::state {

// Members are built in their declaration order, not in this list's order. client_ and settings_
// read base_url_ and settings_path_, which must therefore be declared earlier.
AppState::AppState(asio::any_io_executor executor, const std::filesystem::path& data_dir, std::string base_url,
                   api::Timeouts timeouts)
    : base_url_(std::move(base_url)),
      settings_path_(data_dir / "settings.json"),
      client_(executor, base_url_, std::string(kClientKind),
              api::Application{std::string(kClientKind), std::string(kAppVersion)}, timeouts),
      restored_(executor, false),
      settings_(settings::Settings::load(settings_path_)),
      workspace_moved_(executor),
      meetings_(std::make_unique<recorder::Meetings>(executor, data_dir)),
      updates_(std::make_unique<updates::Updates>(executor)) {}

AppState::~AppState() = default;

std::optional<Session> AppState::session() const {
  std::lock_guard lock(session_lock_);
  return session_;
}

bool AppState::signed_in() const {
  std::lock_guard lock(session_lock_);
  return session_.has_value();
}

std::optional<std::string> AppState::owner() const {
  std::lock_guard lock(session_lock_);
  if (!session_) return std::nullopt;
  // The fetched user's id takes precedence over the id read from the token.
  if (session_->user) return session_->user->id;
  return session_->user_id;
}

void AppState::replace_session(std::optional<Session> session) {
  std::lock_guard lock(session_lock_);
  session_ = std::move(session);
}

bool AppState::set_user_if_current(const std::string& token, api::models::User user) {
  std::lock_guard lock(session_lock_);
  // A profile fetched for an earlier token is dropped, and false is returned.
  if (!session_ || session_->token != token) return false;
  session_->user_id = user.id;
  session_->user = std::move(user);
  return true;
}

settings::Settings AppState::settings() const {
  std::lock_guard lock(settings_lock_);
  return settings_;
}

void AppState::with_settings(const std::function<void(settings::Settings&)>& fn) {
  std::lock_guard lock(settings_lock_);
  // fn runs with the lock held, so readers of the settings wait until it returns.
  fn(settings_);
}

asio::awaitable<void> AppState::session_changed() {
  auto receiver = restored_.subscribe();
  // Returns at once when the restore has already been marked finished.
  if (receiver.borrow_and_mark()) co_return;
  while (!co_await receiver.changed()) {
  }
}

}  // namespace quillet::state
