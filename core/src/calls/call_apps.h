#pragma once
// The call applications that recordings follow and that call prompts name:
// an application identity, how it matches, and a display name per row, in
// the order the recorder receives them with every start.
//
// The first 23 rows are bundle-identifier prefixes; several Flatpak ids begin
// like them (us.zoom.Zoom, org.mozilla.firefox, com.google.Chrome, ...). The
// rows after them name the identities that Linux programs report: more
// Flatpak ids (prefixes) and executable names, which match only whole, so
// that "zoomify" is not Zoom.
#include <array>
#include <optional>
#include <string_view>

namespace quillet::calls {

enum class Match { Prefix, Whole };

struct CallApp {
  std::string_view id;
  std::string_view name;
  Match match = Match::Prefix;

  constexpr bool matches(std::string_view identity) const {
    return match == Match::Whole ? identity == id : identity.starts_with(id);
  }
};

inline constexpr Match kWhole = Match::Whole;

inline constexpr std::array<CallApp, 57> kCallApps = {{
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
    // Linux identities of the same programs.
    {"zoom", "Zoom", kWhole},
    {"ZoomWebviewHost", "Zoom", kWhole},
    {"com.slack.Slack", "Slack"},
    {"slack", "Slack", kWhole},
    {"com.discordapp.Discord", "Discord"},
    {"discord", "Discord", kWhole},
    {"Discord", "Discord", kWhole},
    {"com.github.IsmaelMartinez.teams_for_linux", "Teams"},
    {"teams-for-linux", "Teams", kWhole},
    {"skypeforlinux", "Skype", kWhole},
    {"telegram-desktop", "Telegram", kWhole},
    {"Telegram", "Telegram", kWhole},
    {"webex", "Webex", kWhole},
    {"CiscoCollabHost", "Webex", kWhole},
    {"firefox", "Firefox", kWhole},
    {"firefox-esr", "Firefox", kWhole},
    {"firefox-bin", "Firefox", kWhole},
    {"google-chrome", "Chrome", kWhole},
    {"google-chrome-stable", "Chrome", kWhole},
    {"chrome", "Chrome", kWhole},
    {"org.chromium.Chromium", "Chrome"},
    {"chromium", "Chrome", kWhole},
    {"chromium-browser", "Chrome", kWhole},
    {"com.microsoft.Edge", "Edge"},
    {"microsoft-edge", "Edge", kWhole},
    {"microsoft-edge-stable", "Edge", kWhole},
    {"msedge", "Edge", kWhole},
    {"brave-browser", "Brave", kWhole},
    {"brave", "Brave", kWhole},
    {"com.opera.Opera", "Opera"},
    {"opera", "Opera", kWhole},
    {"yandex-browser", "Yandex Browser", kWhole},
    {"whatsapp-for-linux", "WhatsApp", kWhole},
    {"com.github.eneshecan.WhatsAppForLinux", "WhatsApp"},
}};

// The call application whose mute button the recorder follows by default.
inline constexpr std::string_view kTolkName = "Контур.Толк";

// True when `name` is byte-equal to one of the table's display names.
constexpr bool known_call(std::string_view name) {
  for (const CallApp& app : kCallApps) {
    if (app.name == name) return true;
  }
  return false;
}

// The display name of the first row that matches `identity`, or none.
constexpr std::optional<std::string_view> call_name(std::string_view identity) {
  for (const CallApp& app : kCallApps) {
    if (app.matches(identity)) return app.name;
  }
  return std::nullopt;
}

}  // namespace quillet::calls
