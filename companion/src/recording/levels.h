#pragma once
// The payload of the "meeting-level" page event.
#include <string>

namespace quillet::recorder {

// {"me": me, "them": them}; a level that is not finite is written as null.
std::string write_levels(double me, double them);

}  // namespace quillet::recorder
