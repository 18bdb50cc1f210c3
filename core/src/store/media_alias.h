#pragma once
// The media alias step of local writes: a note that still names a local
// media file that was uploaded since is pointed at the server's copy, with
// the server's metadata, so an edit made after the upload never sends the
// local key again.
#include "json/value.h"
#include "store/sqlite.h"

namespace quillet::store::media_alias {

// The caller holds the conn lock. Local keys ("OWNER/local-...", OWNER the
// library's media owner) whose blob record holds a server key of the same
// owner are replaced by it; everything else stays. Fails only when a
// statement fails. True when it replaced a key.
Result<bool> apply(Database& db, json::Value& note);

}  // namespace quillet::store::media_alias
