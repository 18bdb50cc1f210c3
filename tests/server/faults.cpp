#include "faults.h"

namespace quillet::test_server {

std::optional<Fault> Faults::from_json(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("path") || !j["path"].is_string()) return std::nullopt;
  Fault f;
  f.path = j["path"];
  f.method = j.value("method", "");
  f.count = j.value("count", 1);
  f.delay_ms = j.value("delayMs", 0);
  f.drop = j.value("drop", false);
  if (j.contains("status")) f.status = j["status"].get<int>();
  if (j.contains("body")) f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  f.content_type = j.value("contentType", f.content_type);
  return f;
}

void Faults::add(Fault f) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(f));
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    bool prefix = !it->path.empty() && it->path.back() == '*';
    bool match = prefix ? path.compare(0, it->path.size() - 1, it->path, 0, it->path.size() - 1) == 0
                        : path == it->path;
    if (!match) continue;
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

}  // namespace quillet::test_server
