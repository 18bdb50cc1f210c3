#pragma once
// The pieces of a "meeting begins" notification's body shared by calendar
// events and planned meetings: the meeting service of a link and the short
// list of who attends.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::calendar {

// "Zoom", "Google Meet", "Teams" or "Webex" from the host of a link; none for
// another host or a text without "://".
std::optional<std::string> meeting_platform(std::string_view link);

// The first white-space-separated word of a name, or the whole text when it
// has no word.
std::string first_word(std::string_view name);

// "Ann, Bob, Cid", and past three "Ann, Bob, Cid +2"; empty without people.
std::string people_text(const std::vector<std::string>& people);

// The platform and the people text, those that are there, joined with " · ".
std::string start_body_text(const std::optional<std::string>& platform, const std::string& people);

}  // namespace quillet::calendar
