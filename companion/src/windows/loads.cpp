/*
 * Builds the compose window's load from raw opening arguments, and serialises the open-windows
 * list through the json library's writer.
 */
#include "windows/loads.h"

#include "store/trim.h"

namespace quillet::windows {
namespace {

// Unicode white space, the same set the note store trims.
std::string_view trim(std::string_view s) { return store::trim_space(s); }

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
  // Text is tested trimmed but stored as given, so "  hi " keeps its spaces while "   " gives
  // none.
  if (text && !trim(*text).empty()) load.text = std::string(*text);
  // Only title and tag are stored trimmed; kind is kept exactly as passed.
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
