/*
 * Follows logind's PrepareForSleep signal on the system bus from its own thread and holds a sleep
 * delay lock while one is wanted. run loops: connect adds the signal matches and reads logind's
 * current owner, serve dispatches bus messages and polls the bus and an eventfd, and disconnect
 * drops the bus and the lock before a paced retry. hold and the destructor write to the eventfd so
 * the thread rereads wanted_ or quits. The lock's descriptor sits in a mutex-guarded Inhibitor
 * shared with Done callbacks, so whichever thread ran the sleep step can close it.
 */
#include "QuilletRecorder/sleep_watch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace quillet::recorder {

namespace {
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kSleepMatch =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep',path='/org/freedesktop/login1'";
constexpr const char* kOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.freedesktop.login1'";
constexpr const char* kInhibitWho = "quillet-recorder";
constexpr const char* kInhibitWhy = "Closing the meeting's audio before the machine sleeps";

// sd-bus returns negative errno values, hence -r.
std::string failure(const char* what, int r) { return std::string(what) + ": " + std::strerror(-r); }
}  // namespace

// The mutex is needed because release can come from a Done callback on any thread while the watch
// thread reads or sets fd.
struct SleepWatch::Inhibitor {
  std::mutex mutex;
  int fd = -1;
  void release() {
    std::lock_guard lock(mutex);
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool held() {
    std::lock_guard lock(mutex);
    return fd >= 0;
  }
};

// failed_attempts 1, 2, 3, 4, 5 give 1, 2, 4, 8, 16 s; 6 and above give 32 s, capped to 30 s. Zero
// or less clamps to 1 s.
std::chrono::milliseconds SleepWatch::retry_delay(int failed_attempts) {
  int doublings = std::clamp(failed_attempts - 1, 0, 5);
  return std::min(std::chrono::milliseconds(1000) * (1 << doublings), std::chrono::milliseconds(30000));
}

// The thread starts last, after every field it reads is set. If eventfd fails, the destructor
// finds no joinable thread and no descriptor to close.
tl::expected<std::unique_ptr<SleepWatch>, std::string> SleepWatch::start(OnSleep on_sleep, Log log) {
  std::unique_ptr<SleepWatch> watch(new SleepWatch());
  watch->on_sleep_ = std::move(on_sleep);
  watch->log_ = std::move(log);
  watch->inhibitor_ = std::make_shared<Inhibitor>();
  watch->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch->wake_fd_ < 0) return tl::unexpected(std::string("eventfd: ") + std::strerror(errno));
  SleepWatch* self = watch.get();
  self->thread_ = std::thread([self] { self->run(); });
  return watch;
}

// quitting_ is set before the wake so the woken thread sees it. Joining comes before disconnect so
// the bus is never touched by two threads.
SleepWatch::~SleepWatch() {
  quitting_ = true;
  if (thread_.joinable()) {
    notify();
    thread_.join();
  }
  disconnect();
  if (inhibitor_) inhibitor_->release();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void SleepWatch::hold(bool wanted) {
  wanted_ = wanted;
  notify();
}

void SleepWatch::notify() {
  uint64_t one = 1;
  // The eventfd is non-blocking; a failed write means the counter is already huge, so a wake is
  // pending anyway.
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void SleepWatch::run() {
  // Counts consecutive failed attempts; a successful connect resets it.
  int failed = 0;
  while (!quitting_) {
    std::string error = connect();
    if (error.empty()) {
      if (failed > 0 && log_) log_("sleep and wake followed again");
      failed = 0;
      serve();
      disconnect();
      if (quitting_) return;
      error = "the system bus went away";
    }
    // Said once per outage; the attempts go on quietly.
    if (failed == 0 && log_) log_("sleep and wake not followed: " + error + "; trying again");
    ++failed;
    // Returns only when quitting; otherwise the pause ends and connect is tried again.
    if (!wait_for_wake_up(retry_delay(failed))) return;
  }
}

std::string SleepWatch::connect() {
  int r = sd_bus_open_system(&bus_);
  if (r < 0) {
    bus_ = nullptr;
    return failure("system bus", r);
  }
  r = sd_bus_add_match(bus_, nullptr, kSleepMatch, &SleepWatch::on_signal, this);
  if (r >= 0) r = sd_bus_add_match(bus_, nullptr, kOwnerMatch, &SleepWatch::on_owner_changed, this);
  if (r < 0) {
    disconnect();
    return failure("system bus match", r);
  }
  // Who owns logind's name now; later changes come as NameOwnerChanged, always
  // before any signal from a new owner.
  logind_owner_.clear();
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", &error, &reply, "s", kLogindName) >= 0) {
    const char* owner = nullptr;
    if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner) logind_owner_ = owner;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  // An Inhibit call made on the old bus will get no answer here, so it must not block a new one.
  asleep_ = false;
  inhibit_pending_ = false;
  return {};
}

void SleepWatch::disconnect() {
  if (bus_) sd_bus_flush_close_unref(bus_);  // drops the match slots with it
  bus_ = nullptr;
  // A lock on a bus that is gone is of no use; a new one is taken once connected.
  if (inhibitor_) inhibitor_->release();
}

// Runs after each round of bus dispatching in serve. While asleep_ is set or a call is pending, it
// does nothing.
void SleepWatch::update_inhibitor() {
  if (asleep_ || inhibit_pending_) return;  // released by the sleep step; taken again on wake
  if (!wanted_) {
    inhibitor_->release();
    return;
  }
  if (inhibitor_->held()) return;
  // Asked without waiting: signals go on being served while logind answers.
  int r = sd_bus_call_method_async(bus_, nullptr, kLogindName, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "Inhibit", &SleepWatch::on_inhibit_reply, this,
                                   "ssss", "sleep", kInhibitWho, kInhibitWhy, "delay");
  if (r >= 0) {
    inhibit_pending_ = true;
  } else if (!inhibit_failure_logged_ && log_) {
    inhibit_failure_logged_ = true;
    log_(failure("no sleep delay lock", r));
  }
}

// The descriptor belongs to the reply message, so it is duplicated with close-on-exec before the
// reply is freed. A lock already held is kept and the duplicate is not made.
int SleepWatch::on_inhibit_reply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* self = static_cast<SleepWatch*>(data);
  self->inhibit_pending_ = false;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  int fd = -1;
  if (!error && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
    self->inhibit_failure_logged_ = false;
    std::lock_guard lock(self->inhibitor_->mutex);
    if (self->inhibitor_->fd < 0) self->inhibitor_->fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the reply owns `fd`
    return 0;
  }
  // Failures are logged once, until a successful reply resets the flag.
  if (!self->inhibit_failure_logged_ && self->log_) {
    self->inhibit_failure_logged_ = true;
    self->log_(std::string("no sleep delay lock: ") + (error && error->message ? error->message : "no answer"));
  }
  return 0;
}

void SleepWatch::serve() {
  for (;;) {
    if (quitting_) return;
    int processed;
    // Dispatches until nothing is queued; a negative result means the bus was lost and run
    // reconnects.
    while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (processed < 0) return;  // the bus went away
    // After the signals just handled: a wake takes the lock again.
    update_inhibitor();
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_fd_, POLLIN, 0}};
    uint64_t timeout_us = 0;
    int timeout_ms = -1;
    // The value returned is an absolute deadline, not a delay, so poll just wakes every 100 ms
    // while one is set.
    if (sd_bus_get_timeout(bus_, &timeout_us) > 0 && timeout_us != UINT64_MAX) {
      timeout_ms = 100;  // sd-bus has a deadline pending; look again soon
    }
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
    // Draining the eventfd lets the next poll block again.
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
    }
  }
}

// A notify only wakes the loop early to drain the eventfd; the full pause still runs unless
// quitting is set.
bool SleepWatch::wait_for_wake_up(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!quitting_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fd{wake_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) > 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
    }
  }
  return false;
}

int SleepWatch::on_owner_changed(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<SleepWatch*>(data);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0 || !name) return 0;
  // An empty new owner means logind is gone; no signal counts until a new owner appears.
  if (std::strcmp(name, kLogindName) == 0) self->logind_owner_ = new_owner ? new_owner : "";
  return 0;
}

int SleepWatch::on_signal(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<SleepWatch*>(data);
  const char* sender = sd_bus_message_get_sender(message);
  // Compared with logind's unique name, so a signal from any other sender is dropped.
  if (!sender || self->logind_owner_.empty() || self->logind_owner_ != sender) return 0;
  int going_to_sleep = 0;
  if (sd_bus_message_read(message, "b", &going_to_sleep) < 0) return 0;
  self->asleep_ = going_to_sleep != 0;
  if (self->asleep_) {
    // The lock goes once the sleep step has run (from whichever thread ran it).
    auto inhibitor = self->inhibitor_;
    if (self->on_sleep_) {
      self->on_sleep_(true, [inhibitor] { inhibitor->release(); });
    } else {
      inhibitor->release();
    }
  } else if (self->on_sleep_) {
    self->on_sleep_(false, [] {});
  }
  return 0;
}

}  // namespace quillet::recorder
