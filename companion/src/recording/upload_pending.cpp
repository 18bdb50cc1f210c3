#include "recording/upload_pending.h"

namespace quillet::updates {

namespace {
constexpr int64_t kRecentSeconds = 900;
}

bool upload_pending(const std::vector<meeting::Record>& records, const base::DateTime& now) {
  for (const meeting::Record& record : records) {
    std::optional<base::DateTime> ended;
    if (record.ended_at) {
      if (auto parsed = base::DateTime::parse(*record.ended_at)) ended = *parsed;
    }
    if (!record.finished) return true;
    if (!ended || record.uploaded || record.note_gone) continue;
    // A future end counts as recent.
    if (*ended > now || now.unix_seconds() - ended->unix_seconds() < kRecentSeconds ||
        (now.unix_seconds() - ended->unix_seconds() == kRecentSeconds && now.nanos() < ended->nanos())) {
      return true;
    }
  }
  return false;
}

}  // namespace quillet::updates
