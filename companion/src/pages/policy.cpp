/*
 * Decides, from address strings alone, what the program's pages may load and where their windows
 * may go. after_prefix gives a case-insensitive prefix match that the address helpers build on.
 * origin_of reduces http and https addresses to a lower-cased origin, which both the content
 * security policy and decide_navigation compare. navigation_step combines decide_navigation's
 * verdict with the event's flags to load, ignore or open in the browser, and BrowserLaunchPace
 * spaces out the browser launches.
 */
#include "pages/policy.h"

#include "base/ascii_case.h"

#include <fmt/format.h>

namespace quillet::page_policy {
namespace {

std::optional<std::string_view> after_prefix(std::string_view url, std::string_view prefix) {
  // Only the url's head is lowered, so prefix must already be in lower case; the rest keeps its
  // case.
  if (url.size() < prefix.size() || base::to_lower(url.substr(0, prefix.size())) != prefix) return std::nullopt;
  return url.substr(prefix.size());
}

}  // namespace

std::string app_url(std::string_view path_and_query) {
  return fmt::format("{}://{}{}", kAppScheme, kAppHost, path_and_query);
}

std::optional<std::string> app_path(std::string_view url) {
  auto rest = after_prefix(url, fmt::format("{}://{}", kAppScheme, kAppHost));
  if (!rest || rest->empty() || rest->front() != '/') return std::nullopt;
  auto end = rest->find_first_of("?#");
  // With no '?' or '#', end is npos and the whole rest is kept.
  return std::string(rest->substr(0, end));
}

bool is_app_url(std::string_view url) { return app_path(url).has_value(); }

std::optional<std::string> origin_of(std::string_view url) {
  std::string_view scheme;
  std::optional<std::string_view> rest;
  if ((rest = after_prefix(url, "https://"))) scheme = "https";
  else if ((rest = after_prefix(url, "http://"))) scheme = "http";
  else return std::nullopt;
  auto authority = rest->substr(0, rest->find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of("@ \t\r\n;,'\"") != std::string_view::npos) return std::nullopt;
  return fmt::format("{}://{}", scheme, base::to_lower(authority));
}

std::string content_security_policy(std::string_view api_base_url, std::string_view web_url) {
  std::string connect = "'self'";
  std::string frame = fmt::format("'self' {}:", kMediaScheme);
  auto api = origin_of(api_base_url);
  auto web = origin_of(web_url);
  if (api) connect += " " + *api;
  // The web origin joins connect-src only when it differs from the server's, so neither is listed
  // twice.
  if (web && web != api) connect += " " + *web;
  if (web) frame += " " + *web;
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' data: blob: https: http: {0}:; "
      "media-src 'self' blob: https: http: {0}:; "
      "frame-src {1}; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; "
      "connect-src {2}; "
      "worker-src 'self' blob:; "
      "base-uri 'none'; "
      "form-action 'none'",
      kMediaScheme, frame, connect);
}

std::string media_content_type(std::string_view type) {
  // The essence is the part before any parameters, lowered, with trailing blanks removed; leading
  // blanks stay.
  std::string essence = base::to_lower(type.substr(0, type.find(';')));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.pop_back();
  // SVG pictures keep their type so that notes show them; the sandbox policy
  // that every media answer carries keeps any script in them from running.
  if (essence == "image/svg+xml") return std::string(type);
  const bool document = essence == "text/html" || essence == "application/xhtml+xml" || essence == "text/xml" ||
                        essence == "application/xml" || essence.ends_with("+xml") || essence.empty();
  return document ? "application/octet-stream" : std::string(type);
}

Navigation decide_navigation(std::string_view url, std::string_view web_url) {
  if (is_app_url(url)) return Navigation::Allow;
  // Any media-scheme address, matched without regard to case.
  if (after_prefix(url, fmt::format("{}:", kMediaScheme)))
    return Navigation::FramesOnly;
  auto origin = origin_of(url);
  // origin must be present, so two addresses that both fail to parse never count as the web
  // application.
  if (origin && origin == origin_of(web_url)) return Navigation::FramesOnly;
  // Plain http outside the web application falls through to Refuse.
  if (origin && after_prefix(url, "https://")) return Navigation::OpenExternal;
  return Navigation::Refuse;
}

NavigationStep navigation_step(const NavigationAction& action, std::string_view web_url) {
  const auto verdict = decide_navigation(action.url, web_url);
  // The web application's pages open in the browser too when the user follows a link to one.
  const bool outside = verdict == Navigation::OpenExternal ||
                       (verdict == Navigation::FramesOnly && after_prefix(action.url, "https://"));
  if (outside && action.user_gesture && (action.link_click || action.new_window)) return NavigationStep::OpenInBrowser;
  // A new window that does not qualify for the browser is never opened inside the program.
  if (action.new_window || verdict == Navigation::Refuse || verdict == Navigation::OpenExternal) {
    return NavigationStep::Ignore;
  }
  return NavigationStep::Load;
}

bool BrowserLaunchPace::take(Clock::time_point now) {
  // A refused call does not move the mark: calls every 0.6 s pass at 0 s, 1.2 s and 2.4 s. The
  // first call always passes.
  if (last_ && now - *last_ < std::chrono::seconds(1)) return false;
  last_ = now;
  return true;
}

}  // namespace quillet::page_policy
