#pragma once
// The push step of a cycle: the oldest sendable queued change of the library
// goes to the server (its media uploaded first) and the server's verdict
// lands in the outbox.
#include "sync/cycle.h"

namespace quillet::sync {

enum class PushOutcome { Continue, More };

api::Task<api::ApiResult<PushOutcome>> push(std::shared_ptr<store::Store> store, const api::ApiClient& client,
                                            SyncHost& host, const MediaHooks& media,
                                            api::models::Mutation mutation);

// The outbox code for media that the server refused with a 4xx status.
std::string attachment_code(std::uint16_t status);

}  // namespace quillet::sync
