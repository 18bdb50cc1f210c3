#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillet::log {
namespace {

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};

constexpr std::string_view kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

}  // namespace

std::optional<int> parse_filter(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (int i = 0; i < 6; ++i) {
    if (upper == kNames[i]) return i;
  }
  return std::nullopt;
}

void init_from_env() {
  const char* value = std::getenv("QUILLET_LOG");
  auto level = value ? parse_filter(value) : std::nullopt;
  set_filter(level.value_or(static_cast<int>(Level::Info)));
}

void set_filter(int max_level) { g_max_level.store(max_level, std::memory_order_relaxed); }

bool enabled(Level level, std::string_view target) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed) &&
         target.starts_with("quillet");
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  return fmt::format("{} {}: {}", kNames[static_cast<int>(level)], target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(level, target, message);
  line.push_back('\n');
  // One fwrite per line keeps lines from different threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quillet::log
