#include "calendar/invitation.h"

#include "api/body_text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quillet::calendar {
namespace {

// Lines that begin the conferencing services' own part of an invitation.
constexpr std::array<std::string_view, 17> kCutMarkers = {
    "____",
    "-::~",
    "\u2500\u2500",
    "Join Zoom Meeting",
    "Join with Google Meet",
    "Join by phone",
    "Microsoft Teams meeting",
    "Microsoft Teams Need help",
    "Join on your computer",
    "Join the meeting now",
    "Click here to join",
    "Подключиться к конференции Zoom",
    "Присоединиться к конференции Zoom",
    "Присоединиться через Google Meet",
    "Подключиться через Google Meet",
    "Собрание Microsoft Teams",
    "Webex meeting",
};

bool starts_with_cut_marker(std::string_view line) {
  return std::any_of(kCutMarkers.begin(), kCutMarkers.end(),
                     [line](std::string_view marker) { return line.starts_with(marker); });
}

// A dial-in line: "+" and more than six digits in all.
bool is_phone_number(std::string_view line) {
  if (!line.starts_with('+')) return false;
  auto digits = std::count_if(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits > 6;
}

bool dropped(std::string_view trimmed) {
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return true;
  if (trimmed.size() >= 2 && trimmed.front() == '<' && trimmed.back() == '>') return true;
  return is_phone_number(trimmed);
}

// `line` without white space at its end (its indentation stays).
std::string_view trim_end(std::string_view line) {
  auto trimmed = api::trim_white(line);
  if (trimmed.empty()) return {};
  return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The longest prefix of at most `limit` bytes that ends between two characters.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::optional<std::string> invitation_text(std::string_view notes) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(notes)) {
    auto trimmed = api::trim_white(line);
    if (starts_with_cut_marker(trimmed)) break;
    if (trimmed.empty()) {
      if (!kept.empty() && !kept.back().empty()) kept.push_back({});
      continue;
    }
    if (dropped(trimmed)) continue;
    kept.push_back(trim_end(line));
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  std::string_view text = api::trim_white(joined);
  if (text.empty()) return std::nullopt;
  return std::string(trim_end(cut_at_boundary(text, kInvitationLimit)));
}

}  // namespace quillet::calendar
