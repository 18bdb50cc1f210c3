#include "events.h"

#include <algorithm>

namespace quillet::test_server {

std::string event_block(const std::string& event, const std::string& data) {
  std::string block = "event: " + event + "\n";
  std::size_t start = 0;
  while (true) {
    std::size_t end = data.find('\n', start);
    block += "data: " + data.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return block + "\n";
}

std::shared_ptr<EventStream> EventHub::open(EventStream stream) {
  auto shared = std::make_shared<EventStream>(std::move(stream));
  streams_.push_back(shared);
  return shared;
}

void EventHub::close(const std::shared_ptr<EventStream>& stream) {
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void EventHub::publish(const std::string& library_key, const std::string& event, const nlohmann::json& data) {
  std::string block = event_block(event, data.dump());
  for (auto& s : streams_) {
    if (s->libraries.count(library_key)) s->pending.push_back(block);
  }
  wake.notify_all();
}

std::size_t EventHub::broadcast(const std::string& block, const std::string& user_id) {
  std::size_t reached = 0;
  for (auto& s : streams_) {
    if (!user_id.empty() && s->user_id != user_id) continue;
    s->pending.push_back(block);
    ++reached;
  }
  wake.notify_all();
  return reached;
}

std::size_t EventHub::cut(const std::string& user_id) {
  std::size_t reached = 0;
  for (auto& s : streams_) {
    if (!user_id.empty() && s->user_id != user_id) continue;
    s->closed = true;
    ++reached;
  }
  wake.notify_all();
  return reached;
}

nlohmann::json EventHub::describe() const {
  nlohmann::json open = nlohmann::json::array();
  for (const auto& s : streams_) {
    open.push_back({{"userId", s->user_id}, {"workspace", s->workspace.empty() ? nlohmann::json() : nlohmann::json(s->workspace)}});
  }
  return {{"streams", streams_.size()}, {"open", open}};
}

void EventHub::stop_all() { cut(); }

}  // namespace quillet::test_server
