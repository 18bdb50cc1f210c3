#include "QuilletRecorder/call_audio_source.h"

#include <algorithm>

#include "MeetingAudio/output.h"
#include "MeetingAudio/resampler.h"
#include "QuilletRecorder/pulse_connection.h"

namespace quillet::recorder {

namespace output = meeting_audio::output;
using meeting_audio::AudioBuffer;

CallApps CallApps::from_command(const nlohmann::json& value) {
  CallApps table;
  if (!value.is_array()) return table;
  for (const auto& entry : value) {
    if (!entry.is_array() || !std::all_of(entry.begin(), entry.end(), [](const auto& v) { return v.is_string(); })) {
      return {};
    }
  }
  for (const auto& entry : value) {
    bool whole = entry.size() == 3 && entry[2] == "whole";
    if (entry.size() == 2 || whole) table.apps.push_back({entry[0].get<std::string>(), entry[1].get<std::string>(), whole});
  }
  return table;
}

std::string CallApps::name_of(const std::string& bundle) const {
  for (const auto& app : apps) {
    if (app.whole ? bundle == app.id : bundle.rfind(app.id, 0) == 0) return app.name;
  }
  return "";
}

std::set<std::string> CallApps::in_call(const std::vector<AudioProcess>& processes) const {
  std::set<std::string> names;
  for (const auto& process : processes) {
    if (!process.input || is_own_process(process)) continue;
    if (std::string name = name_of(process.bundle); !name.empty()) names.insert(name);
  }
  return names;
}

std::vector<uint32_t> CallApps::processes_of(const std::set<std::string>& names,
                                             const std::vector<AudioProcess>& processes) const {
  std::vector<uint32_t> clients;
  for (const auto& process : processes) {
    if (is_own_process(process)) continue;
    if (names.count(name_of(process.bundle))) clients.push_back(process.client);
  }
  std::sort(clients.begin(), clients.end());
  clients.erase(std::unique(clients.begin(), clients.end()), clients.end());
  return clients;
}

CallRouter::Decision CallRouter::route(uint64_t from, float rms, double seconds) {
  Decision decision;
  bool loud = rms > kLoud;
  bool from_everything = everything_ && from == *everything_;
  if (!from_everything && active_ && from == *active_ && loud) played_unheard_ = 0;
  if (from_everything && active_ != everything_ && loud && !fell_back_) {
    played_unheard_ += seconds;
    if (played_unheard_ >= kFallBackSeconds) {
      fell_back_ = true;
      active_ = everything_;
      decision.fell_back = true;
    }
  }
  decision.deliver = active_ && from == *active_;
  return decision;
}

std::shared_ptr<CallAudioSource> CallAudioSource::create(CallApps apps,
                                                         std::chrono::steady_clock::duration refresh_interval) {
  return std::shared_ptr<CallAudioSource>(new CallAudioSource(std::move(apps), refresh_interval));
}

CallAudioSource::CallAudioSource(CallApps apps, std::chrono::steady_clock::duration refresh_interval)
    : apps_(std::move(apps)),
      refresh_interval_(refresh_interval),
      control_(meeting_audio::SerialQueue::create("app.quillet.recorder.tap-control")) {}

CallAudioSource::~CallAudioSource() { stop(); }

PulseTap::OnBuffer CallAudioSource::buffer_block(uint64_t id, bool everything) {
  return [weak = weak_from_this(), id, everything](const AudioBuffer& buffer, uint64_t host_time) {
    if (auto self = weak.lock()) self->route(id, buffer, host_time, everything);
  };
}

tl::expected<void, RecorderError> CallAudioSource::start(OnBuffer on_buffer, OnPlayed on_played) {
  {
    std::lock_guard guard(route_lock_);
    on_buffer_ = std::move(on_buffer);
    on_played_ = std::move(on_played);
  }
  tl::expected<void, RecorderError> result;
  control_->sync([&] {
    uint64_t id = next_id_++;
    auto tap = std::make_unique<PulseTap>(std::nullopt);
    if (auto started = tap->start(buffer_block(id, true)); !started) {
      tap->stop();
      result = tl::unexpected(started.error());
      return;
    }
    everything_ = std::move(tap);
    {
      std::lock_guard guard(route_lock_);
      router_.set_everything(id);
    }
    if (apps_.apps.empty()) return;
    if (auto connected = PulseConnection::connect("quillet-recorder call watch")) lister_ = std::move(*connected);
    refresh();
    timer_ = std::make_unique<meeting_audio::Timer>(control_, refresh_interval_, refresh_interval_,
                                                    [weak = weak_from_this()] {
                                                      if (auto self = weak.lock()) self->refresh();
                                                    });
  });
  if (!result) stop();
  return result;
}

void CallAudioSource::refresh() {
  if (!everything_ || !lister_) return;
  {
    std::lock_guard guard(route_lock_);
    if (router_.fell_back()) return;
  }
  CallNameOf call_name = [this](const std::string& bundle) { return apps_.name_of(bundle); };
  auto processes = list_audio_processes(*lister_, call_name);
  if (!processes) return;
  for (const auto& name : apps_.in_call(*processes)) names_.insert(name);
  if (names_.empty()) return;
  std::vector<uint32_t> wanted = apps_.processes_of(names_, *processes);
  std::vector<uint32_t> current = call_ ? *call_->clients() : std::vector<uint32_t>{};
  // Only growth rebuilds the tap; processes that end stay until the next rebuild.
  if (wanted.empty() || std::includes(current.begin(), current.end(), wanted.begin(), wanted.end())) return;
  std::vector<uint32_t> clients = wanted;
  for (uint32_t client : current) {
    bool still_there = std::any_of(processes->begin(), processes->end(),
                                   [&](const AudioProcess& p) { return p.client == client; });
    if (still_there) clients.push_back(client);
  }
  std::sort(clients.begin(), clients.end());
  clients.erase(std::unique(clients.begin(), clients.end()), clients.end());

  uint64_t id = next_id_++;
  auto tap = std::make_unique<PulseTap>(clients);
  if (auto started = tap->start(buffer_block(id, false)); !started) {
    tap->stop();
    output::log("call audio: " + started.error().text);
    return;
  }
  std::unique_ptr<PulseTap> old = std::move(call_);
  call_ = std::move(tap);
  {
    std::lock_guard guard(route_lock_);
    router_.set_call(id);
  }
  if (old) old->stop();
  std::string joined;
  for (const auto& name : names_) joined += (joined.empty() ? "" : ", ") + name;
  output::log("call audio: " + joined + ", " + std::to_string(clients.size()) + " processes");
}

void CallAudioSource::route(uint64_t from, const AudioBuffer& buffer, uint64_t host_time, bool everything) {
  std::lock_guard guard(route_lock_);
  if (everything && on_played_) on_played_(buffer, host_time);
  const float* samples = buffer.float_channel(0);
  float rms = samples ? meeting_audio::rms_of(samples, buffer.frame_length()) : 0.0f;
  double seconds = static_cast<double>(buffer.frame_length()) / buffer.format().sample_rate;
  CallRouter::Decision decision = router_.route(from, rms, seconds);
  if (decision.fell_back) {
    output::log("call audio: silent while the machine played; recording everything again");
    control_->async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || !self->call_) return;
      self->call_->stop();
      self->call_.reset();
    });
  }
  if (decision.deliver && on_buffer_) on_buffer_(buffer);
}

void CallAudioSource::stop() {
  control_->sync([&] {
    timer_.reset();
    if (call_) call_->stop();
    if (everything_) everything_->stop();
    call_.reset();
    everything_.reset();
    lister_.reset();
  });
  std::lock_guard guard(route_lock_);
  on_buffer_ = nullptr;
  on_played_ = nullptr;
}

}  // namespace quillet::recorder
