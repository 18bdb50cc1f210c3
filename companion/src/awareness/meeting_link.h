#pragma once
// Meeting links come from note data and calendar invitations, written by
// anyone who can send the user an invitation: a link is handed to the
// desktop's opener only when it is a plain web address.
#include <optional>
#include <string>
#include <string_view>

namespace quillet::awareness {

// The link when it parses as a URL with the scheme http or https and a host,
// and holds no white space or control character; none otherwise.
std::optional<std::string> web_link(std::string_view link);

}  // namespace quillet::awareness
