/*
 * Turns note ids, tags and topic titles into window labels and page addresses, and clamps
 * requested window sizes to the limits each kind keeps. The shell tells kinds apart by label
 * prefix. Page queries pass each value through encode_query_value. web_address joins a relative
 * path to the web application's address and checks the origin of the result.
 */
#include "windows/kinds.h"

#include "pages/address.h"
#include "pages/policy.h"
#include "store/trim.h"

#include <algorithm>
#include <cmath>

namespace quillet::windows {
namespace {

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string pair(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + encode_query_value(value);
}

}  // namespace

std::string note_label(std::string_view note_id) {
  std::string label = "note-";
  for (char c : note_id)
    if (label_char(c)) label += c;
  return label;
}

std::string hex_label(std::string_view prefix, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string label(prefix);
  for (unsigned char c : text) {
    // High nibble first, so "é" (bytes c3 a9) becomes "topic-c3a9"; each byte always maps to two
    // characters, so distinct texts never share a label.
    label += kDigits[c >> 4];
    label += kDigits[c & 15];
  }
  return label;
}

std::string tag_label(std::string_view trimmed_tag) { return hex_label("tag-", trimmed_tag); }
std::string topic_label(std::string_view trimmed_title) { return hex_label("topic-", trimmed_title); }

bool is_note_label(std::string_view label) { return label.size() > 5 && label.starts_with("note-"); }

bool shows_account_data(std::string_view label) {
  for (std::string_view prefix : {"note-", "tag-", "topic-", "compose-"}) {
    // A bare prefix such as "note-" is refused because something must follow it; "settings" and
    // "popover" match no prefix.
    if (label.size() > prefix.size() && label.starts_with(prefix)) return true;
  }
  return false;
}

std::string workspace_value(const std::optional<std::string>& workspace) {
  return workspace ? *workspace : std::string("personal");
}

std::string note_page(std::string_view note_id, const std::optional<std::string>& workspace, bool edit) {
  std::string page = "/note.html?" + pair("id", note_id) + "&" + pair("workspace", workspace_value(workspace));
  if (edit) page += "&edit=1";
  return page;
}

std::string meeting_page(std::string_view operation_id) { return "/note.html?" + pair("meeting", operation_id); }

std::string compose_page(const std::optional<std::string>& workspace, const ComposeLoad& load) {
  std::string page = "/compose.html?" + pair("workspace", workspace_value(workspace));
  // Optional fields are appended in this fixed order, and absent ones are left out entirely, so
  // the page sees only the keys that were set.
  for (const auto& [key, value] : {std::pair{"type", &load.type}, std::pair{"text", &load.text},
                                   std::pair{"title", &load.title}, std::pair{"tag", &load.tag}}) {
    if (*value) page += "&" + pair(key, **value);
  }
  return page;
}

std::string tag_page(std::string_view trimmed_tag, const std::optional<std::string>& workspace) {
  return "/topic.html?" + pair("tag", trimmed_tag) + "&" + pair("workspace", workspace_value(workspace));
}

std::string topic_page(std::string_view trimmed_title, const std::optional<std::string>& workspace) {
  return "/topic.html?" + pair("title", trimmed_title) + "&" + pair("workspace", workspace_value(workspace));
}

std::string trimmed(std::string_view text) { return std::string(store::trim_space(text)); }

double round_points(double x) { return std::round(x); }

std::optional<Size> note_size(double width, double height, double area_width, double area_height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  // The 380 by 260 floor wins over a small work area, so a 300-point-wide area still gives width
  // 380. Example: a request of 300 by 900 on a 1000 by 700 area gives 380 by 676.
  const double max_width = std::max(area_width - 24, 380.0);
  const double max_height = std::max(area_height - 24, 260.0);
  return Size{static_cast<int>(std::min(std::max(round_points(width), 380.0), max_width)),
              static_cast<int>(std::min(std::max(round_points(height), 260.0), max_height))};
}

std::optional<int> compose_height(double requested, double current) {
  if (!std::isfinite(requested)) return std::nullopt;
  // The height is capped at 720 and only growth is reported: requested 800 with current 400 gives
  // 720, while requested 300 gives none.
  const double target = std::min(round_points(requested), 720.0);
  if (target <= current) return std::nullopt;
  return static_cast<int>(target);
}

int settings_height(double requested) {
  // NaN or infinity falls back to the smallest height; otherwise 150 becomes 200 and 950 becomes
  // 720.
  if (!std::isfinite(requested)) return 200;
  return static_cast<int>(std::clamp(round_points(requested), 200.0, 720.0));
}

double side_room(double need, double room) {
  // Both values are floored at 0 before taking the minimum: need 120.4 with room 100 gives 100,
  // and a negative room gives 0.
  return std::min(round_points(std::max(need, 0.0)), std::max(room, 0.0));
}

std::string_view display(WebError error) {
  switch (error) {
    case WebError::NotARelativePath: return "the path must begin with \"/\", \"?\" or \"#\"";
    case WebError::OtherOrigin: return "the path leaves the web application";
  }
  // Reached only for a value outside the two named enumerators.
  return "invalid path";
}

tl::expected<std::string, WebError> web_address(std::string_view web_url, const std::optional<std::string>& path) {
  // No path, or an empty one, opens the web application's own address unchanged.
  if (!path || path->empty()) return std::string(web_url);
  const char first = path->front();
  if (first != '/' && first != '?' && first != '#') return tl::unexpected(WebError::NotARelativePath);
  std::string address = std::string(web_url) + *path;
  auto origin = page_policy::origin_of(address);
  // The origin is read from the joined address, so a path that makes it parse to a different
  // origin, or to none, is refused.
  if (!origin || origin != page_policy::origin_of(web_url)) return tl::unexpected(WebError::OtherOrigin);
  return address;
}

Ground ground_colour(tray_icon::Appearance appearance) {
  return appearance == tray_icon::Appearance::Dark ? Ground{30, 28, 25} : Ground{251, 249, 245};
}

}  // namespace quillet::windows
