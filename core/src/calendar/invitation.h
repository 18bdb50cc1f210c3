#pragma once
// The invitation text of a calendar event as a meeting note keeps it: the
// event's notes without the joining boilerplate that conferencing services
// append (dial-in numbers, bare links, the "Join ..." blocks), at most 1500
// bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::calendar {

inline constexpr std::size_t kInvitationLimit = 1500;

// The cleaned text, or none when nothing remains. A line that starts with a
// cut marker ends the text; bare links, "<...>" lines and phone numbers are
// dropped; blank lines never lead and never come twice in a row.
std::optional<std::string> invitation_text(std::string_view notes);

}  // namespace quillet::calendar
