#pragma once
// The program's log sink: "LEVEL target: message" lines on standard error,
// only for the program's own targets (those beginning with "quillet") and only
// when the level passes the filter read from QUILLET_LOG.
#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace quillet::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// Parses a filter name (off, error, warn, info, debug, trace; any letter case).
// "off" gives Level{0}; anything else gives nullopt.
std::optional<int> parse_filter(std::string_view name);

// Sets the filter from QUILLET_LOG (info when unset or unreadable).
void init_from_env();
// Sets the filter directly (0 = off, else a Level value).
void set_filter(int max_level);
bool enabled(Level level, std::string_view target);

// Formats one line exactly as it is written (without the line break).
std::string format_line(Level level, std::string_view target, std::string_view message);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace quillet::log

#define QLOG_ERROR(target, ...) ::quillet::log::emit(::quillet::log::Level::Error, target, __VA_ARGS__)
#define QLOG_WARN(target, ...) ::quillet::log::emit(::quillet::log::Level::Warn, target, __VA_ARGS__)
#define QLOG_INFO(target, ...) ::quillet::log::emit(::quillet::log::Level::Info, target, __VA_ARGS__)
#define QLOG_DEBUG(target, ...) ::quillet::log::emit(::quillet::log::Level::Debug, target, __VA_ARGS__)
#define QLOG_TRACE(target, ...) ::quillet::log::emit(::quillet::log::Level::Trace, target, __VA_ARGS__)
