/*
 * Builds calendar meeting texts: the call service a link points to, judged from its host, a name's
 * first word, up to three people with a count of the rest, and a body joining service and people.
 */
#include "awareness/meeting_text.h"

#include <array>
#include <utility>

namespace quillet::calendar {
namespace {

constexpr std::string_view kWhite = " \t\n\r\f\v";

// The host part of a link, lower case: after the first "://", up to the next
// "://", cut before "#", "/" or "?". A port or a user name stays in it.
std::optional<std::string> link_host(std::string_view link) {
  auto scheme_end = link.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = link.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find("://"));
  rest = rest.substr(0, rest.find_first_of("#/?"));
  std::string host(rest);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

bool on_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The dot check keeps "notzoom.us" off "zoom.us" while "us02web.zoom.us" matches.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

struct ServiceHosts {
  std::string_view name;
  std::array<std::string_view, 3> domains;  // unused slots stay empty
};

// Tried in this order.
constexpr std::array<ServiceHosts, 4> kServices{{
    {"Zoom", {"zoom.us", "zoom.com", ""}},
    {"Google Meet", {"meet.google.com", "", ""}},
    {"Teams", {"teams.microsoft.com", "teams.live.com", "teams.cloud.microsoft"}},
    {"Webex", {"webex.com", "", ""}},
}};

}  // namespace

std::optional<std::string> meeting_platform(std::string_view link) {
  auto host = link_host(link);
  if (!host) return std::nullopt;
  for (const auto& service : kServices) {
    for (std::string_view domain : service.domains) {
      // Empty slots are skipped, since an empty domain would match an empty host or one ending in
      // a dot.
      if (!domain.empty() && on_domain(*host, domain)) return std::string(service.name);
    }
  }
  return std::nullopt;
}

std::string first_word(std::string_view name) {
  auto begin = name.find_first_not_of(kWhite);
  // An empty name, or one of only white space, is returned unchanged.
  if (begin == std::string_view::npos) return std::string(name);
  auto end = name.find_first_of(kWhite, begin);
  return std::string(name.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

std::string people_text(const std::vector<std::string>& people) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(people.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += people[i];
  }
  // Example: five people give "A, B, C +2".
  if (people.size() > 3) text += " +" + std::to_string(people.size() - 3);
  return text;
}

std::string start_body_text(const std::optional<std::string>& platform, const std::string& people) {
  if (!platform) return people;
  // With no people only the platform; otherwise both joined by a middle dot.
  if (people.empty()) return *platform;
  return *platform + " \u00b7 " + people;
}

}  // namespace quillet::calendar
