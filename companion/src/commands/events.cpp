#include "commands/events.h"

#include <atomic>

namespace quillet::events {
namespace {

std::atomic<Sink*> installed{nullptr};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

}  // namespace

void install(Sink* sink) { installed.store(sink); }

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!name_char(c)) return false;
  return true;
}

void emit_all(std::string_view name, const json::Value& payload) {
  Sink* sink = installed.load();
  if (sink != nullptr && valid_name(name)) sink->emit_all(name, payload);
}

void emit_to(std::span<const std::string> labels, std::string_view name, const json::Value& payload) {
  Sink* sink = installed.load();
  if (sink != nullptr && valid_name(name) && !labels.empty()) sink->emit_to(labels, name, payload);
}

void emit_to(const std::string& label, std::string_view name, const json::Value& payload) {
  emit_to(std::span<const std::string>(&label, 1), name, payload);
}

}  // namespace quillet::events
