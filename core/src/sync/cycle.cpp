/*
 * Runs one sync cycle for a library. First pull fetches one page, from the bootstrap download or
 * the change feed at the stored cursor, and hands it to the store as one batch. Then at most one
 * queued mutation is pushed, and the host prefetches media. Last, the plugin catalogues and the
 * schemas that notes pin are cached as store resources, and the library is marked complete. Each
 * stage returns true as soon as more work is known, so the later stages run only once no page is
 * pending and the outbox is empty. Store failures become transport errors through disk, and events
 * reach the host through the emit helpers.
 */
#include "sync/cycle.h"

#include "runtime/coroutine_warnings.h"
#include "sync/limits.h"
#include "sync/push.h"

#include <fmt/format.h>

#include <limits>


namespace quillet::sync {
namespace {

using api::ApiError;
using api::ApiResult;
using api::Task;

// A GET whose checked answer body is returned as text.
Task<ApiResult<std::string>> get_body(const api::ApiClient& client, std::string path) {
  // The answer is capped by kCatalogAnswer, so this helper fits only the small catalogue and
  // schema bodies; the answer passes through check_response before its body is read.
  auto answer = co_await client.request("GET", path).answer_limit(kCatalogAnswer).send();
  if (!answer) co_return tl::unexpected(answer.error());
  auto checked = co_await api::check_response(std::move(*answer));
  if (!checked) co_return tl::unexpected(checked.error());
  co_return co_await api::detail::read_body(*checked);
}

// Returns a JSON integer as int64_t whether it is held as unsigned or signed. An unsigned value
// above INT64_MAX, e.g. 2^63, gives nullopt instead of wrapping to a negative number, and a float
// such as 3.0 gives nullopt too.
std::optional<int64_t> signed_integer(const json::Value& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// Without a stored cursor the path goes out unchanged; otherwise the cursor is percent-encoded
// through path_segment and sent as the cursor query value.
std::string with_cursor(std::string path, const std::optional<std::string>& cursor) {
  if (!cursor) return path;
  auto encoded = api::path_segment(*cursor);
  return path + "?cursor=" + (encoded ? *encoded : std::string());
}

// Restarted means the server expired the cursor and the store began the download again; Applied
// means a page went into the store. more asks the caller for another cycle right away.
enum class PullOutcome { Applied, Restarted };
struct Pulled {
  PullOutcome outcome;
  bool more;
};

// While bootstrap_complete is unset, the bootstrap endpoint is read; after that, the change feed.
// Both resume from the stored cursor.
Task<ApiResult<Pulled>> pull(store::Store& store, const api::ApiClient& client, SyncHost& host) {
  bool bootstrapping = !store.get_sync_state("bootstrap_complete").has_value();
  auto cursor = store.get_sync_state("cursor");
  std::string path = with_cursor(bootstrapping ? "/api/sync/bootstrap" : "/api/sync/changes", cursor);
  auto page = co_await api::send_json(client, "GET", path, std::nullopt, std::nullopt, kPageAnswer);
  if (!page) {
    const ApiError& e = page.error();
    // A 404 is reported as a server error with status 426 and its own text, not as NotFound, so it
    // cannot be mistaken for a missing note.
    if (e.kind == ApiError::Kind::NotFound) co_return tl::unexpected(ApiError::server(426, "sync protocol unavailable"));
    // An expired cursor (410 with the text syncCursorExpired) is not a failure: the store restarts
    // the bootstrap, the new status is emitted and the cycle asks to run again.
    if (e.kind == ApiError::Kind::Server && e.status == 410 && e.text == "syncCursorExpired") {
      if (auto restarted = store.restart_bootstrap(); !restarted) co_return tl::unexpected(disk(restarted.error()));
      emit_status(host, store.sync_status());
      co_return Pulled{PullOutcome::Restarted, true};
    }
    co_return tl::unexpected(e);
  }
  json::Value& body = *page;
  // The body must be an object with an events array and a string cursor; anything else fails as
  // malformed before the store is touched.
  auto events = body.is_object() ? body.find("events") : body.end();
  if (!body.is_object() || events == body.end() || !events->is_array()) {
    co_return tl::unexpected(ApiError::malformed("missing events"));
  }
  auto next_cursor = body.find("cursor");
  if (next_cursor == body.end() || !next_cursor->is_string()) {
    co_return tl::unexpected(ApiError::malformed("missing cursor"));
  }
  // A page with more than kMaxPageEvents events fails whole, which bounds the work that
  // apply_remote does for one page.
  if (auto refused = check_page_size(*events); !refused) co_return tl::unexpected(refused.error());
  auto complete_it = body.find("complete");
  // complete counts only when it is present and literally true; a missing or non-boolean value
  // reads as false.
  bool complete = complete_it != body.end() && complete_it->is_boolean() && complete_it->get<bool>();

  store::RemoteBatch batch;
  // The page is ours: its changes move into the batch rather than being copied.
  batch.changes = std::move(events->get_ref<json::Value::array_t&>());
  batch.cursor = next_cursor->get<std::string>();
  // Only bootstrap pages carry complete and revision into the batch. A revision that does not fit
  // int64_t becomes absent instead of failing the page.
  if (bootstrapping) {
    batch.bootstrap = true;
    batch.complete = complete;
    if (auto rev = body.find("revision"); rev != body.end()) batch.revision = signed_integer(*rev);
  }
  auto applied = store.apply_remote(batch);
  if (!applied) co_return tl::unexpected(disk(applied.error()));
  emit_applied(host, *applied);
  emit_status(host, store.sync_status());
  // Every bootstrap page asks for another cycle, even the last one, so a pass over the change feed
  // always follows. A feed page asks for one only when it is not marked complete.
  co_return Pulled{PullOutcome::Applied, bootstrapping || !complete};
}

// Fetches the built-in catalogue, then the user catalogue, and stores each under its own resource
// key. A decode failure carries the body in its error, and a failure on the user list leaves the
// built-in list already stored.
Task<ApiResult<void>> refresh_catalogs(store::Store& store, const api::ApiClient& client) {
  auto builtin = co_await get_body(client, "/api/plugins");
  if (!builtin) co_return tl::unexpected(builtin.error());
  auto plugins = api::models::PluginInfo::list_from_json(*builtin);
  if (!plugins) co_return tl::unexpected(api::detail::decode_failure(plugins.error().display(), *builtin));
  if (auto kept = store.put_resource("plugins:builtin", *plugins); !kept) co_return tl::unexpected(disk(kept.error()));

  auto user = co_await get_body(client, "/api/user-plugins");
  if (!user) co_return tl::unexpected(user.error());
  auto user_plugins = api::models::UserPlugin::list_from_json(*user);
  if (!user_plugins) co_return tl::unexpected(api::detail::decode_failure(user_plugins.error().display(), *user));
  if (auto kept = store.put_resource("plugins:user", *user_plugins); !kept) {
    co_return tl::unexpected(disk(kept.error()));
  }
  co_return ApiResult<void>{};
}

// A plugin id from a note names a path on the server: one that could step
// out of its segment is skipped, the rest are percent-encoded.
bool usable_plugin_id(const std::string& id) {
  // Refuses empty ids, ids with a slash and ids containing two dots; e.g. ../x is skipped even
  // though path_segment could encode it.
  return !id.empty() && id.find('/') == std::string::npos && id.find("..") == std::string::npos;
}

// Gathers the pinned plugin ids and revisions from the store and from any values the media hook
// supplies, then downloads each schema not yet cached under plugin-schema:id:revision. Pins is a
// set, so a pin shared by many notes is fetched once. The first failed download ends the loop,
// while schemas stored before it stay cached and are skipped next time.
Task<ApiResult<void>> refresh_schemas(store::Store& store, const api::ApiClient& client, const MediaHooks& media) {
  Pins pins = store.plugin_pins();
  if (media.stored_values) {
    auto values = media.stored_values(store);
    if (!values) co_return tl::unexpected(disk(values.error()));
    for (const auto& value : *values) collect_pins(value, pins);
  }
  for (const auto& [id, revision] : pins) {
    std::string key = fmt::format("plugin-schema:{}:{}", id, revision);
    if (store.resource(key)) continue;
    auto segment = api::path_segment(id);
    if (!usable_plugin_id(id) || !segment) continue;
    auto body = co_await get_body(client, fmt::format("/api/user-plugins/schemas/{}/{}", *segment, revision));
    if (!body) co_return tl::unexpected(body.error());
    auto schema = api::models::PluginRevision::from_json(*body);
    if (!schema) co_return tl::unexpected(api::detail::decode_failure(schema.error().display(), *body));
    if (auto kept = store.put_resource(key, *schema); !kept) co_return tl::unexpected(disk(kept.error()));
  }
  co_return ApiResult<void>{};
}

}  // namespace

// The limit is inclusive: exactly kMaxPageEvents changes pass, and one more fails with a message
// giving both counts.
ApiResult<void> check_page_size(const json::Value& events) {
  if (events.size() <= kMaxPageEvents) return {};
  return tl::unexpected(
      ApiError::malformed(fmt::format("sync page of {} changes, more than {}", events.size(), kMaxPageEvents)));
}

// Store failures become transport errors, so a cycle reports them through the same ApiResult as
// network failures, with a local storage prefix.
api::ApiError disk(const store::StoreError& error) {
  return ApiError::transport(fmt::format("local storage: {}", error.display()));
}

void emit_json(SyncHost& host, std::string_view name, const json::Value& payload) { host.event(name, payload); }

void emit_text(SyncHost& host, std::string_view name, std::string_view text) {
  host.event(name, json::Value(std::string(text)));
}

// A status that cannot be made JSON is dropped without an event.
void emit_status(SyncHost& host, const api::models::SyncStatus& status) {
  auto value = status.to_value();
  if (value) host.event("sync-status", *value);
}

// Emits note-updated for each changed note and note-removed for each removed id, then a single
// note-changed. ai-proposals-changed follows only when something was removed or an updated note
// carries deleted_at. An empty result emits nothing at all.
void emit_applied(SyncHost& host, const store::AppliedChanges& applied) {
  if (applied.updated.empty() && applied.removed.empty()) return;
  bool deleted = !applied.removed.empty();
  for (const auto& note : applied.updated) {
    if (note->deleted_at) deleted = true;
    if (auto value = note->to_value()) host.event("note-updated", *value);
  }
  for (const auto& id : applied.removed) host.event("note-removed", json::Value{{"id", id}});
  host.event("note-changed", json::Value(nullptr));
  if (deleted) host.event("ai-proposals-changed", json::Value(nullptr));
}

// Walks arrays and object members recursively, so pins nested at any depth are found, even below
// an object that holds a pin itself. The revision must be an integer within int32_t, so 3000000000
// is skipped. When the id is not a string the pin is ignored, but its children are still searched.
void collect_pins(const json::Value& value, Pins& pins) {
  if (value.is_array()) {
    for (const auto& element : value) collect_pins(element, pins);
    return;
  }
  if (!value.is_object()) return;
  auto id = value.find("userPluginId");
  auto revision = value.find("userPluginRevision");
  if (id != value.end() && id->is_string() && revision != value.end()) {
    auto n = signed_integer(*revision);
    if (n && *n >= std::numeric_limits<int32_t>::min() && *n <= std::numeric_limits<int32_t>::max()) {
      pins.emplace(id->get<std::string>(), static_cast<int32_t>(*n));
    }
  }
  for (const auto& member : value) collect_pins(member, pins);
}

// Returns true whenever more work is known, so the caller runs again at once; it returns false
// only after catalogues and schemas are refreshed and both completion flags are set.
Task<ApiResult<bool>> cycle(std::shared_ptr<store::Store> store, api::ApiClient client, SyncHost& host,
                            const MediaHooks& media) {
  bool more = false;
  auto pulled = co_await pull(*store, client, host);
  if (!pulled) co_return tl::unexpected(pulled.error());
  more = pulled->more;
  // After a restart nothing else runs this cycle, and while bootstrap_recovery is set the push and
  // every later stage are skipped.
  if (pulled->outcome == PullOutcome::Restarted) co_return true;
  if (store->get_sync_state("bootstrap_recovery")) co_return true;

  // Only one mutation is pushed per cycle. PushOutcome::More returns at once, while Continue falls
  // through to check whether pages or other mutations remain.
  auto next = store->next_mutation();
  if (!next) co_return tl::unexpected(disk(next.error()));
  if (*next) {
    auto pushed = co_await push(store, client, host, media, std::move(**next));
    if (!pushed) co_return tl::unexpected(pushed.error());
    if (*pushed == PushOutcome::More) co_return true;
  }
  // A pull that left pages ends the cycle here, after its one push, so media and catalogues wait
  // until the feed is drained.
  if (more) co_return true;
  // The outbox is read again because the push may have acknowledged, deferred or rejected the row;
  // any mutation that next_mutation still returns asks for another cycle.
  auto waiting = store->next_mutation();
  if (!waiting) co_return tl::unexpected(disk(waiting.error()));
  if (*waiting) co_return true;

  // prefetch_media returns true while files remain, which gives another cycle before the
  // catalogues are refreshed.
  auto prefetch = co_await host.prefetch_media(*store);
  if (!prefetch) co_return tl::unexpected(prefetch.error());
  if (*prefetch) co_return true;

  if (auto catalogs = co_await refresh_catalogs(*store, client); !catalogs) co_return tl::unexpected(catalogs.error());
  if (auto schemas = co_await refresh_schemas(*store, client, media); !schemas) {
    co_return tl::unexpected(schemas.error());
  }
  // Both flags are set only after every earlier stage reported no further work.
  if (auto done = store->set_sync_state_checked("initial_library_complete", "true"); !done) {
    co_return tl::unexpected(disk(done.error()));
  }
  if (auto done = store->set_sync_state_checked("library_complete", "true"); !done) {
    co_return tl::unexpected(disk(done.error()));
  }
  co_return false;
}

}  // namespace quillet::sync
