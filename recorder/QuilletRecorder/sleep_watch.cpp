#include "QuilletRecorder/sleep_watch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

namespace quillet::recorder {

namespace {
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kMatch =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep',path='/org/freedesktop/login1'";
}  // namespace

tl::expected<std::unique_ptr<SleepWatch>, std::string> SleepWatch::start(std::function<void(bool)> on_sleep) {
  std::unique_ptr<SleepWatch> watch(new SleepWatch());
  watch->on_sleep_ = std::move(on_sleep);
  int r = sd_bus_open_system(&watch->bus_);
  if (r < 0) return tl::unexpected(std::string("system bus: ") + std::strerror(-r));
  r = sd_bus_add_match(watch->bus_, &watch->slot_, kMatch, &SleepWatch::on_signal, watch.get());
  if (r < 0) return tl::unexpected(std::string("system bus match: ") + std::strerror(-r));
  watch->wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (watch->wake_fd_ < 0) return tl::unexpected(std::string("eventfd: ") + std::strerror(errno));

  SleepWatch* self = watch.get();
  self->thread_ = std::thread([self] {
    for (;;) {
      int processed;
      while ((processed = sd_bus_process(self->bus_, nullptr)) > 0) {
      }
      if (processed < 0) return;  // the bus went away
      pollfd fds[2] = {{sd_bus_get_fd(self->bus_), static_cast<short>(sd_bus_get_events(self->bus_)), 0},
                       {self->wake_fd_, POLLIN, 0}};
      uint64_t timeout_us = 0;
      int timeout_ms = -1;
      if (sd_bus_get_timeout(self->bus_, &timeout_us) > 0 && timeout_us != UINT64_MAX) {
        timeout_ms = 100;  // sd-bus has a deadline pending; look again soon
      }
      if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
    }
  });
  return watch;
}

SleepWatch::~SleepWatch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (slot_) sd_bus_slot_unref(slot_);
  if (bus_) sd_bus_flush_close_unref(bus_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool SleepWatch::sent_by_logind(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  if (!sender) return false;
  // The bus filters by sender already; asking who owns the name now makes sure a
  // signal from any other peer is never taken for logind's.
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", &error, &reply, "s", kLogindName);
  sd_bus_error_free(&error);
  if (r < 0) return false;
  const char* owner = nullptr;
  bool same = sd_bus_message_read(reply, "s", &owner) >= 0 && owner && std::strcmp(owner, sender) == 0;
  sd_bus_message_unref(reply);
  return same;
}

int SleepWatch::on_signal(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<SleepWatch*>(data);
  int going_to_sleep = 0;
  if (sd_bus_message_read(message, "b", &going_to_sleep) < 0) return 0;
  if (!self->sent_by_logind(message)) return 0;
  if (self->on_sleep_) self->on_sleep_(going_to_sleep != 0);
  return 0;
}

}  // namespace quillet::recorder
