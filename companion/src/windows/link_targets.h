#pragma once
// Whether the clipboard probably holds a web address, judged only by the
// formats its owner offers (never by its content, which stays unread).
#include <string>
#include <vector>

namespace quillet::link_targets {

// True when a link format is offered and the clipboard does not hold copied files.
bool offers_link(const std::vector<std::string>& targets);

}  // namespace quillet::link_targets
