#pragma once
// The call applications that recordings follow and that call prompts name: a
// bundle-identifier prefix and a display name per row, in the order the
// recorder receives them with every start.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quillet::calls {

using CallApp = std::pair<std::string_view, std::string_view>;  // prefix, display name

inline constexpr std::array<CallApp, 23> kCallApps = {{
    {"us.zoom.", "Zoom"},
    {"kontur.talk", "Контур.Толк"},
    {"com.microsoft.teams", "Teams"},
    {"com.apple.FaceTime", "FaceTime"},
    {"com.apple.avconferenced", "FaceTime"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"com.cisco.webex", "Webex"},
    {"Cisco-Systems.Spark", "Webex"},
    {"com.skype.", "Skype"},
    {"ru.keepcoder.Telegram", "Telegram"},
    {"org.telegram.", "Telegram"},
    {"net.whatsapp.", "WhatsApp"},
    {"desktop.WhatsApp", "WhatsApp"},
    {"com.google.Chrome", "Chrome"},
    {"com.microsoft.edgemac", "Edge"},
    {"company.thebrowser.", "Arc"},
    {"com.brave.Browser", "Brave"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.operasoftware.", "Opera"},
    {"ru.yandex.desktop.yandex-browser", "Yandex Browser"},
    {"com.apple.Safari", "Safari"},
    {"com.apple.WebKit.GPU", "Safari"},
}};

// The call application whose mute button the recorder follows by default.
inline constexpr std::string_view kTolkName = "Контур.Толк";

// True when `name` is byte-equal to one of the table's display names.
constexpr bool known_call(std::string_view name) {
  for (const auto& [prefix, display] : kCallApps) {
    if (display == name) return true;
  }
  return false;
}

// The display name of the first row whose prefix begins `bundle`, or none.
constexpr std::optional<std::string_view> call_name(std::string_view bundle) {
  for (const auto& [prefix, display] : kCallApps) {
    if (bundle.starts_with(prefix)) return display;
  }
  return std::nullopt;
}

}  // namespace quillet::calls
