#pragma once
// Whether the meeting journal still has work for the uploader, which holds
// back an update install.
#include "base/date_time.h"
#include "meeting/record.h"

#include <vector>

namespace quillet::updates {

// True when a record is still recording or not finished, or finished less
// than 900 s ago and neither uploaded nor known to have lost its note.
bool upload_pending(const std::vector<meeting::Record>& records, const base::DateTime& now);

}  // namespace quillet::updates
