/*
 * Pushes one outbox mutation. prepare first lets the media hook upload the files it references.
 * The mutation is then posted alone, and the single result is matched to it by operation id. A
 * result carrying an error is deferred when the server marks it retryable and rejected otherwise.
 * A success's events are applied as a batch that acknowledges the operation, and the host hears of
 * id changes, the acknowledgement and the applied notes. More tells the cycle to run again at
 * once; Continue lets it go on.
 */
#include "sync/push.h"

#include "base/log.h"
#include "sync/limits.h"

namespace quillet::sync {
namespace {

using api::ApiError;
using api::ApiResult;
using api::Task;

constexpr std::string_view kTarget = "quillet_core::sync";

// True only for a string member that is not empty, so an empty error string counts as success.
bool nonempty_text(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

// Uploads the change's media first. Answers the change to push, or More when
// an upload failure deferred or rejected the outbox row.
Task<ApiResult<std::optional<api::models::Mutation>>> prepare(std::shared_ptr<store::Store> store,
                                                               const api::ApiClient& client,
                                                               const MediaHooks& media,
                                                               api::models::Mutation mutation) {
  // Without an upload hook the mutation is pushed as it stands.
  if (!media.prepare) co_return std::optional(std::move(mutation));
  auto uploaded = co_await media.prepare(store, client, mutation);
  if (uploaded) co_return std::optional(std::move(mutation));
  const ApiError& e = uploaded.error();
  // Only server errors with status 400 or above change the outbox row. Offline, transport and
  // other kinds fail the cycle with the row untouched here.
  if (e.kind != ApiError::Kind::Server || e.status < 400) co_return tl::unexpected(e);
  // A 5xx defers the row, and a 4xx rejects it with a code from attachment_code; e.g. 413 becomes
  // attachment_too_large. Either way the empty optional makes push return More.
  auto marked = e.status >= 500 ? store->defer_mutation(mutation.operation_id)
                                : store->reject_mutation(mutation.operation_id, attachment_code(e.status));
  if (!marked) co_return tl::unexpected(disk(marked.error()));
  co_return std::optional<api::models::Mutation>();
}

}  // namespace

// Any status outside the five listed, e.g. 404 or 422, falls back to attachment_rejected.
std::string attachment_code(std::uint16_t status) {
  switch (status) {
    case 400:
      return "attachment_invalid";
    case 403:
      return "attachment_subscription";
    case 409:
      return "attachment_changed";
    case 413:
      return "attachment_too_large";
    case 415:
      return "attachment_type";
    default:
      return "attachment_rejected";
  }
}

Task<ApiResult<PushOutcome>> push(std::shared_ptr<store::Store> store, const api::ApiClient& client, SyncHost& host,
                                  const MediaHooks& media, api::models::Mutation mutation) {
  auto prepared = co_await prepare(store, client, media, std::move(mutation));
  if (!prepared) co_return tl::unexpected(prepared.error());
  if (!*prepared) co_return PushOutcome::More;
  const api::models::Mutation& m = **prepared;

  auto value = m.to_value();
  if (!value) co_return tl::unexpected(ApiError::transport("local file: " + value.error().display()));
  // The body wraps the one mutation in an operations array, so exactly one result is expected
  // back.
  json::Value body = {{"operations", json::Value::array({*value})}};
  auto answer = co_await api::send_json(client, "POST", "/api/sync/push", std::nullopt, std::move(body), kPageAnswer);
  if (!answer) {
    // A conflict does not go away by asking again at once: the row waits
    // with the outbox's back-off (other notes go on meanwhile) and the
    // cycle still fails, so that the library shows the failure.
    if (answer.error().kind == ApiError::Kind::Conflict) {
      if (auto deferred = store->defer_mutation(m.operation_id); !deferred) {
        co_return tl::unexpected(disk(deferred.error()));
      }
    }
    co_return tl::unexpected(answer.error());
  }

  // Only the first result is read. It must be an object whose operationId equals the pushed one,
  // or the answer fails as malformed and the outbox row is not changed here.
  auto results = answer->is_object() ? answer->find("results") : answer->end();
  if (!answer->is_object() || results == answer->end() || !results->is_array() || results->empty()) {
    co_return tl::unexpected(ApiError::malformed("missing sync result"));
  }
  const json::Value& result = results->front();
  auto receipt = result.is_object() ? result.find("operationId") : result.end();
  if (!result.is_object() || receipt == result.end() || !receipt->is_string() ||
      receipt->get<std::string>() != m.operation_id) {
    co_return tl::unexpected(ApiError::malformed("wrong operation receipt"));
  }

  if (nonempty_text(result, "error")) {
    std::string why = result["error"].get<std::string>();
    auto retry = result.find("retry");
    // retry must be literally true; any other value rejects the row, with the server's error text
    // as its code.
    if (retry != result.end() && retry->is_boolean() && retry->get<bool>()) {
      QLOG_WARN(kTarget, "retrying note {}: {}", m.note_id, why);
      if (auto deferred = store->defer_mutation(m.operation_id); !deferred) {
        co_return tl::unexpected(disk(deferred.error()));
      }
      co_return PushOutcome::More;
    }
    if (auto rejected = store->reject_mutation(m.operation_id, why); !rejected) {
      co_return tl::unexpected(disk(rejected.error()));
    }
    // A rejection changes the outbox but no notes, so only the status is emitted.
    emit_status(host, store->sync_status());
    co_return PushOutcome::Continue;
  }

  auto events = result.find("events");
  // Even an acknowledgement with no changes must carry an events array, and its size is checked
  // like a pulled page.
  if (events == result.end() || !events->is_array()) co_return tl::unexpected(ApiError::malformed("missing events"));
  if (auto refused = check_page_size(*events); !refused) co_return tl::unexpected(refused.error());
  store::RemoteBatch batch;
  // The events are copied, not moved, because the loop below reads previousId and noteId from them
  // after apply_remote has run.
  batch.changes.assign(events->begin(), events->end());
  // Setting acknowledged hands the operation id to apply_remote together with the server's
  // changes.
  batch.acknowledged = m.operation_id;
  auto applied = store->apply_remote(batch);
  if (!applied) co_return tl::unexpected(disk(applied.error()));
  // Each event that carries both previousId and noteId as strings produces one note-id-changed
  // event with the old and the new id.
  for (const auto& event : *events) {
    if (!event.is_object()) continue;
    auto previous = event.find("previousId");
    auto id = event.find("noteId");
    if (previous != event.end() && previous->is_string() && id != event.end() && id->is_string()) {
      emit_json(host, "note-id-changed", json::Value{{"oldId", *previous}, {"newId", *id}});
    }
  }
  // Events go in this order: ai-proposals-changed for a delete, then op-acked with the note id,
  // then the applied notes, then the status.
  if (m.kind == "delete") emit_json(host, "ai-proposals-changed", json::Value(nullptr));
  emit_text(host, "op-acked", m.note_id);
  emit_applied(host, *applied);
  emit_status(host, store->sync_status());
  co_return PushOutcome::Continue;
}

}  // namespace quillet::sync
