#pragma once
// An event sink for recorder tests that keeps every event sent to the pages,
// with the windows it went to, and tells the recording's story from them.
#include "commands/events.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::test {

struct SentEvent {
  std::string name;
  std::vector<std::string> labels;  // empty: every window
  json::Value payload;
};

class EventLog final : public events::Sink {
 public:
  void emit_all(std::string_view name, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(name), {}, payload});
  }
  void emit_to(std::span<const std::string> labels, std::string_view name, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(name), {labels.begin(), labels.end()}, payload});
  }
  std::vector<SentEvent> all() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<json::Value> named(std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& s : all()) {
      if (s.name == name) out.push_back(s.payload);
    }
    return out;
  }
  // "status:<phase>", "event:<type>" in the order they left.
  std::vector<std::string> story() {
    std::vector<std::string> out;
    for (const auto& s : all()) {
      if (s.name == events::kRecorderStatus) out.push_back("status:" + s.payload["phase"].get<std::string>());
      if (s.name == events::kMeetingEvent) out.push_back("event:" + s.payload.value("type", std::string("?")));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<SentEvent> sent_;
};

inline bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A story with only the named entries kept, for checking their order.
inline std::vector<std::string> only(const std::vector<std::string>& story, const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  for (const auto& s : story) {
    if (contains(keep, s)) out.push_back(s);
  }
  return out;
}

}  // namespace quillet::test
