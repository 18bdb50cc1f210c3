#pragma once
// The payload of the "meeting-level" page event.
#include "json/value.h"

namespace quillet::recorder {

// {"me": me, "them": them}; a level that is not finite is null, and a whole
// number is written without a fraction ("0", not "0.0").
json::Value write_levels(double me, double them);

}  // namespace quillet::recorder
