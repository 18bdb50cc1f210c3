/*
 * Turns optional launch arguments into a ComposeLoad, with its own emptiness and trimming rule for
 * each field, and writes open-window rows as JSON text.
 */
#include "window_loads.h"

namespace quillet::windows {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Returns none when the value is missing or empty, without trimming.
std::optional<std::string> non_empty(std::optional<std::string_view> s) {
  if (!s || s->empty()) return std::nullopt;
  return std::string(*s);
}

}  // namespace

ComposeLoad ComposeLoad::from_arguments(std::optional<std::string_view> kind,
                                        std::optional<std::string_view> text,
                                        std::optional<std::string_view> title,
                                        std::optional<std::string_view> tag) {
  ComposeLoad load;
  load.type = non_empty(kind);
  // The text is kept untrimmed but dropped when it is only whitespace; title and tag are stored
  // trimmed and dropped when empty after trimming; kind is never trimmed.
  if (text && !trim(*text).empty()) load.text = std::string(*text);
  if (title) load.title = non_empty(trim(*title));
  if (tag) load.tag = non_empty(trim(*tag));
  return load;
}

std::string open_windows_to_json(const std::vector<OpenWindow>& rows) {
  std::string out;
  json::TextWriter w(out);
  json::put(w, rows);
  return out;
}

}  // namespace quillet::windows
