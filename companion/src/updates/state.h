#pragma once
// Everything the self-update keeps for the life of the program: the snapshot
// the pages see, the release the last check found, the verified bundle ready
// to install, and the lock that lets one update operation run at a time.
//
// Locks: "update snapshot" and "update ready" are plain and held only for a
// copy or a change (the snapshot's event leaves while it is held, so events go
// out in sequence order); `found` and `busy` are task locks. `busy` is taken
// without waiting: whoever finds it held gives up.
#include "app/app.h"
#include "base/named_lock.h"
#include "runtime/async_mutex.h"
#include "updates/package.h"
#include "updates/source.h"
#include "updates/restart.h"
#include "updates/status.h"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillet::updates {

inline constexpr std::string_view kProgressEvent = "update-progress";

// A verified release with its kept bundle.
struct Ready {
  Release release;
  Package package;
};

// How long the update tasks wait; tests shorten them.
struct UpdateTimes {
  std::chrono::steady_clock::duration first_check = std::chrono::seconds(60);
  std::chrono::steady_clock::duration check_every = std::chrono::hours(6);
  std::chrono::steady_clock::duration install_every = std::chrono::seconds(60);
  std::chrono::steady_clock::duration recheck_limit = std::chrono::seconds(10);
  std::chrono::steady_clock::duration progress_every = std::chrono::milliseconds(100);
};

class Updates {
 public:
  explicit Updates(asio::any_io_executor executor);

  // The configured source of updates; none: updates are not configured for
  // this build. Set once at start-up, before any update work.
  void set_source(std::shared_ptr<Source> source) { source_ = std::move(source); }
  std::shared_ptr<Source> source() const { return source_; }
  bool configured() const { return source_ != nullptr; }

  base::NamedMutex<UpdateStatus>& snapshot() { return snapshot_; }
  runtime::AsyncMutex& found_lock() { return found_lock_; }
  std::optional<Release>& found() { return found_; }  // while found_lock is held
  base::NamedMutex<std::optional<Ready>>& ready() { return ready_; }
  runtime::AsyncMutex& busy() { return busy_; }

  // The cache folder where a downloaded bundle is kept.
  std::filesystem::path cache_dir;
  Installer installer;
  UpdateTimes times;

 private:
  std::shared_ptr<Source> source_;
  base::NamedMutex<UpdateStatus> snapshot_{"update snapshot"};
  runtime::AsyncMutex found_lock_;
  std::optional<Release> found_;
  base::NamedMutex<std::optional<Ready>> ready_{"update ready"};
  runtime::AsyncMutex busy_;
};

// Moves to `phase`, with the download's progress when given, and tells every
// window ("update-progress"); the snapshot after the change.
tl::expected<UpdateStatus, error::IpcError> set_phase(App& app, std::string_view phase,
                                                      std::optional<Progress> detail = std::nullopt);
// Records a failure of `step` ("check" or "install") as the phase "failed";
// the error the command rejects with.
error::IpcError fail(App& app, std::string_view step, Failure failure);
// The release shown (version and notes), or none; no event.
void set_release(App& app, const std::optional<Release>& release);
// A copy of the snapshot with the configuration and running version filled in.
tl::expected<UpdateStatus, error::IpcError> status(App& app);
// The version of the ready release, if any.
std::optional<std::string> ready_version(Updates& updates);

}  // namespace quillet::updates
