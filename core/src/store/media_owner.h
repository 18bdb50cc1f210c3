#pragma once
// The owner of a library's media: the workspace (sync state "media_owner")
// for a workspace library, else the signed-in user ("owner_user_id"). Local
// media files, their blob records and their uploads all go by this one id.
#include "store/sqlite.h"

#include <optional>
#include <string>

namespace quillet::store {

// The caller holds the conn lock.
Result<std::optional<std::string>> media_owner_of(Database& db);

}  // namespace quillet::store
