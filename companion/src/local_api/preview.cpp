// A note as the pages see it, and the shortened form of list rows.
#include "local_api/local_api.h"
#include "local_api/routes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillet::local_api {

namespace {

constexpr size_t kPreviewChars = 500;
constexpr size_t kPreviewImages = 5;

bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Byte offset just after the `n`th character, or none when the text has no more than `n`.
std::optional<size_t> after_chars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return i;
    ++seen;
  }
  return std::nullopt;
}

// Byte index of the last white-space character that starts before `end`, if any.
std::optional<size_t> last_white_before(std::string_view text, size_t end) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(end);
  while (i > 0) {
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    if (is_white(c)) return static_cast<size_t>(i);
  }
  return std::nullopt;
}

std::string_view trim_white_end(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    if (!is_white(c)) break;
    end = i;
  }
  return text.substr(0, static_cast<size_t>(end));
}

size_t count_of(std::string_view text, std::string_view marker) {
  size_t count = 0;
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size())) ++count;
  return count;
}

// The kept part of a long text: cut near 500 characters at a line or word
// end, never inside an open code fence, HTML comment or Markdown link.
std::string_view preview_text(std::string_view text, size_t p) {
  const size_t floor = 6 * p / 10;
  size_t cut = p;
  size_t line_end = text.substr(0, p).rfind('\n');
  if (line_end != std::string_view::npos && line_end >= floor) {
    cut = line_end;
  } else if (auto white = last_white_before(text, p); white && *white >= floor) {
    cut = *white;
  }
  std::string_view kept = text.substr(0, cut);
  if (count_of(kept, "```") % 2 == 1) cut = kept.rfind("```");
  kept = text.substr(0, cut);
  if (size_t open = kept.rfind("<!--"); open != std::string_view::npos) {
    if (kept.substr(open).find("-->") == std::string_view::npos) cut = open;
  }
  kept = text.substr(0, cut);
  if (size_t bracket = kept.rfind('['); bracket != std::string_view::npos) {
    std::string_view link = kept.substr(bracket);
    if (link.find(')') == std::string_view::npos && link.find("](") != std::string_view::npos) cut = bracket;
  }
  return trim_white_end(text.substr(0, cut));
}

}  // namespace

json::Value note_preview(const Note& note, bool preview) {
  auto value = note.to_value();
  json::Value v = value ? std::move(*value) : json::Value();
  if (!v.is_object()) return v;
  // A revision near the largest integer still gets its true sum, unsigned.
  if (note.local_revision >= 0) {
    v["version"] = static_cast<uint64_t>(note.local_revision) + kLocalVersionBase;
  } else {
    v["version"] = note.local_revision + kLocalVersionBase;
  }
  v.erase("localOwner");
  v.erase("partial");
  if (!preview) return v;
  auto demo = note.extra.find("demo");
  bool is_demo = demo != note.extra.end() && demo->second.is_boolean() && demo->second.get<bool>();
  if (auto p = after_chars(note.text, kPreviewChars); p && !is_demo) {
    v["text"] = std::string(preview_text(note.text, *p));
    v["partial"] = true;
    v["textTruncated"] = true;
  }
  if (note.images.size() > kPreviewImages) {
    if (auto images = v.find("images"); images != v.end() && images->is_array()) {
      images->erase(images->begin() + kPreviewImages, images->end());
    }
    v["imageCount"] = note.images.size();
    v["partial"] = true;
  }
  return v;
}

}  // namespace quillet::local_api
