#pragma once
// The "permissions" question: what the recorder may use.

#include <string>

#include <nlohmann/json.hpp>

namespace quillet::recorder {

class LocalSpeech;

// "granted" when the audio server takes our connection, "denied" otherwise.
// There is no prompt to show on this platform, so `request` changes nothing.
std::string microphone_permission(bool request);

// The "permissions" message. `speech` may be null (no on-device engine built in).
nlohmann::json permissions_message(bool request, LocalSpeech* speech);

// The operating system's human-readable version text.
std::string os_version_text();

}  // namespace quillet::recorder
