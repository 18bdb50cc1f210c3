// Prints how long a recording takes to start: from the start of a recording
// (what "start_recording" runs) to the "recording" status that the pages
// receive, with the real quillet-recorder in cloud mode under a private
// PulseAudio server, against the stand-in server (the meeting note is made
// there while the recorder starts). Aim: a median of at most 300 ms.
// Each run is stopped, and its recorder gone, before the next one starts.
// For comparison it also prints the recorder's own share: from its start to
// its "started" line, with the same start command written by hand.
// Usage: recording_start [runs] (default 15).
#include "load_average.h"
#include "app_fixture.h"
#include "commands/events.h"
#include "recording/start.h"
#include "recording/stop.h"
#include "support/daemons.h"
#include "support/recorder_process.h"
#include "test_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quillet;
using Clock = std::chrono::steady_clock;

using quillet::bench::load_average;

namespace {

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "recording_start: {}\n", what);
  std::exit(1);
}

// Notes when the pages hear "recording" and when a recording's end ("idle") reaches them.
class Moments final : public events::Sink {
 public:
  void emit_all(std::string_view name, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    if (name == events::kRecorderStatus && payload["phase"] == "recording" && !recording_) {
      recording_ = Clock::now();
    }
    if (name == events::kMeetingEvent && payload.value("type", std::string()) == "idle") ++ended_;
    changed_.notify_all();
  }
  void emit_to(std::span<const std::string>, std::string_view, const json::Value&) override {}

  void reset() {
    std::lock_guard lock(mutex_);
    recording_.reset();
  }
  std::optional<Clock::time_point> recording() {
    std::lock_guard lock(mutex_);
    return recording_;
  }
  bool wait_for_ends(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> recording_;
  int ended_ = 0;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median, min, max, first;
};

Figures figures(const std::vector<double>& times) {
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  return {median, sorted.front(), sorted.back(), times.front()};
}

// The recorder program alone: spawned, given the start line, until "started".
std::vector<double> recorder_alone(int runs, const std::map<std::string, std::string>& env,
                                   const std::filesystem::path& folder) {
  std::vector<double> times;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < runs; ++i) {
    const auto since = Clock::now();
    recorder::testing::RecorderProcess process(env);
    const nlohmann::json line = {{"cmd", "start"}, {"mode", "cloud"}, {"system", true},
                                 {"audioDirectory", (folder / std::to_string(i)).string()}};
    process.send(line.dump());
    if (!process.wait_for_type("started", std::chrono::seconds(30))) fail("the recorder alone did not start: " + process.stderr_text());
    times.push_back(ms(Clock::now() - since));
    process.send(R"({"cmd":"stop"})");
    process.wait_exit(std::chrono::seconds(30));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string load_before = load_average();

  recorder::testing::PulseDaemon pulse;
  if (!pulse.ready()) fail("the private PulseAudio server did not start");
  for (const auto& [key, value] : pulse.env()) {
    if (key.rfind("PULSE_", 0) == 0) setenv(key.c_str(), value.c_str(), 1);
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillet-bench/bus", 1);
  setenv("QUILLET_RECORDER", QUILLET_RECORDER_BINARY, 1);

  quillet::testing::TestServer server;
  test::AppFixture fx(server.base_url());
  setenv("XDG_DATA_HOME", (fx.dir.path() / "xdg").c_str(), 1);
  auto account = server.sign_in_as("bench@example.com");
  fx.state->client().set_token(account.token);
  fx.state->replace_session(state::Session{account.token, std::nullopt, account.user_id});
  fx.state->with_settings([](settings::Settings& s) { s.recognition_mode = "cloud"; });

  Moments moments;
  events::install(&moments);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    // The end of the last recording lets go of the start just after telling
    // the pages; a start refused as "busy" meanwhile is tried again, uncounted.
    Clock::time_point since;
    recorder::StartResult started = tl::unexpected(error::IpcError::recorder("busy"));
    for (int attempt = 0; attempt < 100 && !started && started.error().code == "busy"; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      moments.reset();
      since = Clock::now();
      started = fx.run(recorder::start_meeting(*fx.app, std::nullopt));
    }
    if (!started) fail("start: " + started.error().debug());
    auto recording = moments.recording();
    if (!recording) fail("no \"recording\" status");
    times.push_back(ms(*recording - since));
    fx.run(recorder::stop_meeting(*fx.app));
    if (!moments.wait_for_ends(i + 1, std::chrono::seconds(30))) fail("the recording did not end");
  }
  events::install(nullptr);

  auto alone = recorder_alone(runs, pulse.env(), fx.dir.path() / "alone");
  const Figures start = figures(times);
  const Figures own = figures(alone);
  fmt::print("recording start, cloud mode, real recorder, stand-in server: {} runs\n", runs);
  fmt::print("  to \"recording\": median {:.1f} ms (aim <= 300 ms), min {:.1f} ms, max {:.1f} ms, first {:.1f} ms\n",
             start.median, start.min, start.max, start.first);
  fmt::print("  the recorder alone, to \"started\": median {:.1f} ms, min {:.1f} ms, max {:.1f} ms\n", own.median,
             own.min, own.max);
  fmt::print("  load average before: {}, after: {}\n", load_before, load_average());
  return 0;
}
