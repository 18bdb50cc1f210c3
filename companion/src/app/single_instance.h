#pragma once
// One running companion per user. The first process holds a lock file and
// listens on a Unix socket, both in a 0700 folder of the runtime directory; a
// later process finds the lock taken, knocks on the socket and ends. The
// first process accepts only peers of its own user (checked with the
// kernel's peer credentials). A knock means "show yourself"; it may carry the
// second launch's startup notification id, so that the window manager lets
// the shown window take the focus the user's launch asked for.
#include <tl/expected.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillet::single_instance {

class Listener {
 public:
  // Called on the listener's own thread for each accepted knock, with the
  // launch's startup notification id (empty when it had none).
  using OnKnock = std::function<void(const std::string& startup_id)>;
  ~Listener();  // stops listening and joins the thread
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  friend tl::expected<std::unique_ptr<Listener>, std::string> claim_or_knock(const std::filesystem::path&, OnKnock,
                                                                             bool*, const std::string&);
  Listener(int lock_fd, int socket_fd, OnKnock on_knock);
  void serve();

  int lock_fd_;
  int socket_fd_;
  OnKnock on_knock_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// In `folder` (created 0700 when missing; refused when it belongs to another
// user or others may enter it): takes the lock and starts listening (sets
// *first = true and returns the listener), or, when another process holds the
// lock, knocks on its socket with `startup_id` (sets *first = false, returns
// nullptr). Fails
// when neither works.
tl::expected<std::unique_ptr<Listener>, std::string> claim_or_knock(const std::filesystem::path& folder,
                                                                    Listener::OnKnock on_knock, bool* first,
                                                                    const std::string& startup_id = {});

}  // namespace quillet::single_instance
