/*
 * Prepares a queued mutation for a push. The mutation is turned into JSON, and its media keys are
 * ordered with drawing scenes first. Each key is then handled in turn: its blob record is loaded,
 * it is uploaded unless the record already holds a server answer, and the answer is saved into the
 * record. The server's files are downloaded into the library, and metadata and server keys are
 * written into the JSON. The mutation is rebuilt from the JSON only after every key has succeeded.
 * Progress for one key flows through the `sent`/`total` counters in `Upload`, which the stream
 * callback and `prepare_key` share.
 */
#include "media/upload.h"

#include "base/streamed_file.h"
#include "http/header_check.h"
#include "json/node.h"
#include "media/download.h"
#include "media/keys.h"
#include "media/library_files.h"
#include "store/ids.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

namespace quillet::media {
namespace {

using api::ApiError;
using api::ApiResult;
using api::Task;
using namespace std::chrono_literals;

// 300,000 ms, that is five minutes for each upload request.
constexpr auto kUploadTimeout = std::chrono::milliseconds(300'000);
constexpr std::size_t kPiece = 8192;

// Only a JSON boolean `true` counts; a string "true" or the number 1 does not.
bool is_true(const json::Value& record, const char* member) {
  auto it = record.find(member);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

std::string text_or(const json::Value& record, const char* member, std::string_view fallback) {
  auto it = record.find(member);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// The server key an upload answer gives, when it is a valid key.
std::optional<std::string> valid_key(const json::Value& answer, const char* member) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(member);
  if (it == answer.end() || !it->is_string() || !is_media_key(it->get_ref<const std::string&>())) return std::nullopt;
  return it->get<std::string>();
}

// A key counts as uploaded once its record holds the server's answer with a
// valid key; an answer without one is never kept, so it is sent again.
const json::Value* stored_answer(const json::Value& record) {
  auto it = record.find("remote");
  if (it == record.end() || !valid_key(*it, "key")) return nullptr;
  return &*it;
}

// A missing, negative or non-integer size reads as 0.
std::uint64_t recorded_size(const json::Value& record) {
  auto it = record.find("size");
  if (it == record.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto n = it->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Idempotency keys and part names go into headers: control bytes are refused
// here rather than sent.
ApiResult<std::string> idempotency_key(const json::Value& record, std::string_view key) {
  // Without "operationId", the media key itself becomes the Idempotency-Key, so repeated attempts
  // for one key send the same header.
  std::string id = text_or(record, "operationId", key);
  if (id.empty() || !http::is_valid_header_value(id)) return tl::unexpected(local_file_error("invalid operationId"));
  return id;
}

// A file part streamed from disk in pieces of at most 8192 bytes; `progress`
// hears the bytes handed over so far after each piece.
http::StreamBody file_stream(std::shared_ptr<base::FileReader> reader,
                             std::function<void(std::uint64_t, std::uint64_t)> progress) {
  std::uint64_t total = reader->size();
  // The counter is shared rather than held in the lambda, so every call of the body callback adds
  // to the same count.
  auto sent = std::make_shared<std::uint64_t>(0);
  return http::StreamBody{total, [reader, total, sent, progress]() -> std::optional<std::string> {
                            if (*sent >= total) return std::nullopt;
                            // Each call reads at most 8192 bytes of what remains; a 20,000-byte
                            // file goes out as 8192, 8192 and 3616.
                            auto piece = reader->next(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - *sent)));
                            // A file that shrank or fails to read ends the body short,
                            // which fails the request.
                            if (!piece || piece->empty()) return std::nullopt;
                            *sent += piece->size();
                            if (progress) progress(*sent, total);
                            return std::move(*piece);
                          }};
}

// Upload answers: any 4xx other than 401 and 429 is a Server error with its
// status (a 409 included), so the push can reject the change with its reason.
Task<ApiResult<json::Value>> upload_answer(ApiResult<http::Response> sent) {
  if (!sent) co_return tl::unexpected(sent.error());
  int status = sent->status();
  // 401 and 429 are left to `check_response` and its usual handling; every other 4xx becomes a
  // Server error carrying its status.
  if (status >= 400 && status <= 499 && status != 401 && status != 429) {
    auto body = co_await sent->read_all();
    auto code = static_cast<std::uint16_t>(status);
    // When the error body cannot be read, the message is built from the status and an empty body.
    co_return tl::unexpected(ApiError::server(code, api::error_message(code, body ? *body : std::string())));
  }
  auto checked = co_await api::check_response(std::move(*sent));
  if (!checked) co_return tl::unexpected(checked.error());
  auto body = co_await api::detail::read_body(*checked);
  if (!body) co_return tl::unexpected(body.error());
  auto value = json::parse_value(*body);
  if (!value) co_return tl::unexpected(api::detail::decode_failure(value.error().display(), *body));
  co_return std::move(*value);
}

// The state of one key's upload. `record` is a copy of the blob record, edited and then saved back
// under `key`. `value` points at the JSON copy of the mutation held by
// `prepare_mutation_with_progress`. `sent` and `total` are shared with the progress callback of
// the file stream.
struct Upload {
  std::string key;
  json::Value record;
  std::shared_ptr<store::Store> store;
  const api::ApiClient* client;
  json::Value* value;  // the mutation, rewritten in place
  std::shared_ptr<const UploadProgress> progress;
  StepLabel label;
  std::string owner;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  std::shared_ptr<std::atomic<std::uint64_t>> total;

  void step(std::string_view name) const {
    if (label) label(name);
  }
  void report(std::string phase, std::uint64_t done, std::uint64_t of, bool retry = false) const {
    // Nothing is reported when no progress object was given or when it holds an empty function.
    if (progress && *progress) (*progress)(MediaUploadProgress{owner, key, std::move(phase), done, of, retry});
  }
};

ApiResult<std::filesystem::path> library_file(store::Store& store, std::string_view key) {
  auto path = permanent_path(store, key);
  if (!path) return tl::unexpected(local_file_error("no library file for " + std::string(key)));
  return std::move(*path);
}

ApiResult<std::shared_ptr<base::FileReader>> open_local(store::Store& store, std::string_view key) {
  auto path = library_file(store, key);
  if (!path) return tl::unexpected(path.error());
  auto reader = base::FileReader::open(*path);
  if (!reader) return tl::unexpected(local_file_error(reader.error().message()));
  return std::make_shared<base::FileReader>(std::move(*reader));
}

// Sends a drawing scene with its preview picture and records the preview's
// server key; the scene's answer comes back with "key" set to its "sceneKey".
Task<ApiResult<json::Value>> upload_scene(Upload& u, std::shared_ptr<base::FileReader> scene) {
  // A scene cannot be sent without its preview: the record must name the preview's local key as a
  // string.
  auto preview_key = u.record.find("previewLocalKey");
  if (preview_key == u.record.end() || !preview_key->is_string()) {
    co_return tl::unexpected(local_file_error("Missing scene preview"));
  }
  const std::string pk = preview_key->get<std::string>();
  auto preview = open_local(*u.store, pk);
  if (!preview) co_return tl::unexpected(preview.error());
  auto op_id = idempotency_key(u.record, u.key);
  if (!op_id) co_return tl::unexpected(op_id.error());

  http::Multipart form;
  form.parts.push_back({"scene", "scene.excalidraw", "application/vnd.excalidraw+json", file_stream(scene, {})});
  form.parts.push_back({"preview", "preview.png", "image/png", file_stream(*preview, {})});
  auto request = u.client->request("POST", "/api/excalidraw");
  request.header("Idempotency-Key", *op_id).timeout(kUploadTimeout).body(std::move(form));
  auto answer = co_await upload_answer(co_await std::move(request).send());
  if (!answer) co_return tl::unexpected(answer.error());

  auto scene_key = valid_key(*answer, "sceneKey");
  // A missing scene key counts as a malformed answer, while a missing preview key is reported as a
  // local file error.
  if (!scene_key) co_return tl::unexpected(ApiError::malformed("missing upload key"));
  auto remote_preview = valid_key(*answer, "previewKey");
  if (!remote_preview) co_return tl::unexpected(local_file_error("Missing remote preview"));
  (*answer)["key"] = *scene_key;

  // Saving the preview's server key in its own blob record makes the preview count as uploaded. If
  // the mutation also names the preview, its later `prepare_key` only rewrites it, which is why
  // scenes come first in the upload order.
  auto preview_record = u.store->blob(pk);
  if (!preview_record) co_return tl::unexpected(local_file_error(preview_record.error().display()));
  if (!*preview_record || !(*preview_record)->is_object()) {
    co_return tl::unexpected(local_file_error("Missing preview metadata"));
  }
  (**preview_record)["remote"] = json::Value{{"key", *remote_preview}};
  if (auto put = u.store->put_blob(pk, **preview_record); !put) {
    co_return tl::unexpected(local_file_error(put.error().display()));
  }
  // The preview's local key is replaced in the mutation right away, because the scene answer's
  // "key" only covers the scene itself.
  rewrite(*u.value, pk, *remote_preview);
  co_return std::move(*answer);
}

Task<ApiResult<json::Value>> upload_file(Upload& u, std::shared_ptr<base::FileReader> file) {
  const std::uint64_t length = file->size();
  u.total->store(length);
  // The lambda keeps its own copy of `u`; the counters are shared pointers, so what it stores is
  // still what `prepare_key` later reads.
  auto media_progress = [sent = u.sent, report = u](std::uint64_t done, std::uint64_t of) {
    sent->store(done);
    // When every byte has been handed over, the phase becomes "processing", since the server still
    // has to answer.
    report.report(done == of ? "processing" : "uploading", done, of);
  };
  // Reports 0 of `length` before the request starts.
  media_progress(0, length);
  auto op_id = idempotency_key(u.record, u.key);
  if (!op_id) co_return tl::unexpected(op_id.error());

  http::Multipart form;
  form.parts.push_back({"file", text_or(u.record, "filename", "file"),
                        text_or(u.record, "mime", "application/octet-stream"), file_stream(file, media_progress)});
  // A record marked "document" goes to /api/documents; every other file goes to /api/uploads.
  auto request = u.client->request("POST", is_true(u.record, "document") ? "/api/documents" : "/api/uploads");
  request.header("Idempotency-Key", *op_id).timeout(kUploadTimeout).body(std::move(form));
  auto answer = co_await upload_answer(co_await std::move(request).send());
  if (!answer) co_return tl::unexpected(answer.error());
  if (!valid_key(*answer, "key")) co_return tl::unexpected(ApiError::malformed("missing upload key"));
  co_return std::move(*answer);
}

// The library copy of a server file: KEY's name with its extension replaced
// by a fresh UUID and ".part" while it downloads.
std::filesystem::path library_temp_name(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // "x.png" becomes "x.<uuid>.part", so each download writes its own temporary file next to the
  // target.
  temp.replace_extension(store::ids::uuid_v4() + ".part");
  return temp;
}

// Every key in the answer, not only "key" itself, must be a key of this library's owner; any other
// key fails the whole preparation.
Task<ApiResult<void>> fetch_server_files(Upload& u, const json::Value& answer) {
  std::set<std::string> keys;
  collect_keys(answer, keys);
  for (const std::string& key : keys) {
    auto path = library_file(*u.store, key);
    if (!path) co_return tl::unexpected(path.error());
    std::error_code ec;
    // An error while checking counts as "not there", and the file is downloaded.
    if (std::filesystem::exists(*path, ec)) continue;
    u.step("cache_remote_media");
    auto fetched = co_await download_file(*u.client, key, *path, library_temp_name(*path));
    if (!fetched) co_return tl::unexpected(fetched.error());
  }
  co_return ApiResult<void>{};
}

Task<ApiResult<void>> upload_media(Upload& u) {
  // Only a record with no stored answer is uploaded; otherwise the code goes straight to fetching
  // and rewriting.
  if (!stored_answer(u.record)) {
    auto local = open_local(*u.store, u.key);
    if (!local) co_return tl::unexpected(local.error());
    u.step("read_local_media");
    u.step("upload_media");
    // (Two awaits in one conditional expression are miscompiled by g++ 12.)
    ApiResult<json::Value> answer;
    if (is_true(u.record, "excalidraw")) {
      answer = co_await upload_scene(u, *local);
    } else {
      answer = co_await upload_file(u, *local);
    }
    if (!answer) co_return tl::unexpected(answer.error());
    u.record["remote"] = std::move(*answer);
    // The answer is saved before any download starts, so a failed download does not cause a second
    // upload on the next preparation.
    if (auto put = u.store->put_blob(u.key, u.record); !put) {
      co_return tl::unexpected(local_file_error(put.error().display()));
    }
  }
  // Both upload paths have confirmed a valid "key" at this point, so the pointer is not null.
  const json::Value& remote = *stored_answer(u.record);
  auto fetched = co_await fetch_server_files(u, remote);
  if (!fetched) co_return tl::unexpected(fetched.error());
  // Metadata is attached before the rewrite, because `attach_metadata` matches objects by the
  // local key, which the rewrite replaces.
  attach_metadata(*u.value, u.key, remote);
  rewrite(*u.value, u.key, remote["key"].get_ref<const std::string&>());
  co_return ApiResult<void>{};
}

// Unauthorized errors and 4xx Server errors will fail again, so they are not worth retrying.
// Transport errors, including local file errors, and other server errors may succeed on another
// attempt.
bool retry_worth(const ApiError& error) {
  if (error.kind == ApiError::Kind::Unauthorized) return false;
  return !(error.kind == ApiError::Kind::Server && error.status >= 400 && error.status <= 499);
}

// The keys of the mutation: drawing scenes first, each group in byte order.
std::vector<std::string> upload_order(store::Store& store, const json::Value& value);

// One key of the preparation: nothing for a key without a blob record (not
// local media of this library), else its upload with progress reports.
Task<ApiResult<void>> prepare_key(std::shared_ptr<store::Store> store, const api::ApiClient& client,
                                  std::string key, json::Value& value, std::shared_ptr<const UploadProgress> progress,
                                  StepLabel label) {
  auto record = store->blob(key);
  if (!record) co_return tl::unexpected(local_file_error(record.error().display()));
  // A key with no blob record, or with a record that is not an object, is not this library's local
  // media: it succeeds without doing anything.
  if (!*record || !(*record)->is_object()) co_return ApiResult<void>{};
  auto owner = store->get_sync_state("owner_user_id");
  // Without an "owner_user_id" sync state, the preparation fails as unauthorized.
  if (!owner) co_return tl::unexpected(ApiError::unauthorized());

  Upload u{key, std::move(**record), store, &client, &value, progress, label, *owner,
           std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<std::atomic<std::uint64_t>>(0)};
  // Progress is reported only for ordinary files, never for drawing scenes.
  const bool plain = !is_true(u.record, "excalidraw");
  const std::uint64_t size = recorded_size(u.record);
  u.total->store(size);
  // A file that was already uploaded reports "processing" with its recorded size as both sent and
  // total.
  if (stored_answer(u.record)) {
    u.sent->store(size);
    if (plain) u.report("processing", size, size);
  }
  auto result = co_await upload_media(u);
  if (plain) {
    std::uint64_t total = u.total->load();
    // The final report clamps `sent` to `total`, and sets its retry flag only for failures that
    // `retry_worth` accepts.
    u.report(result ? "complete" : "failed", std::min(u.sent->load(), total), total,
             !result && retry_worth(result.error()));
  }
  co_return result;
}

}  // namespace

bool excalidraw_first_key(store::Store& store, std::string_view key) {
  auto record = store.blob(key);
  // A failed lookup, a missing record, or one that is not an object falls into the group of
  // ordinary files.
  if (!record || !*record || !(*record)->is_object()) return true;
  return !is_true(**record, "excalidraw");
}

namespace {
std::vector<std::string> upload_order(store::Store& store, const json::Value& value) {
  std::set<std::string> found;
  collect_keys(value, found);
  std::vector<std::string> scenes;
  std::vector<std::string> files;
  // The set is already in byte order, and both groups keep that order; the scenes are then
  // followed by the files.
  for (const auto& key : found) (excalidraw_first_key(store, key) ? files : scenes).push_back(key);
  scenes.insert(scenes.end(), files.begin(), files.end());
  return scenes;
}
}  // namespace

// g++ 12 pairs the frame's deletion in this coroutine with Asio's recycling
// allocator (aligned_alloc) and warns of a mismatch that is not there: both
// come from Asio's own operator new and delete of the frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<ApiResult<void>> prepare_mutation_with_progress(std::shared_ptr<store::Store> store, const api::ApiClient& client,
                                                     api::models::Mutation& mutation,
                                                     std::shared_ptr<const UploadProgress> progress, const StepLabel& label) {
  if (label) label("prepare_media");
  // All work happens on this JSON copy; `mutation` is assigned only after every step has
  // succeeded, so an error leaves it as it was.
  auto written = mutation.to_value();
  if (!written) co_return tl::unexpected(local_file_error(written.error().display()));
  json::Value value = std::move(*written);

  const std::vector<std::string> order = upload_order(*store, value);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Keys are handled one at a time, and the first failure stops the preparation.
    auto done = co_await prepare_key(store, client, order[i], value, progress, label);
    if (!done) co_return tl::unexpected(done.error());
  }

  auto rewritten = api::models::Mutation::from_value(value);
  if (!rewritten) co_return tl::unexpected(local_file_error(rewritten.error().display()));
  mutation = std::move(*rewritten);
  co_return ApiResult<void>{};
}
#pragma GCC diagnostic pop

sync::MediaHooks sync_hooks() {
  sync::MediaHooks hooks;
  hooks.prepare = [](std::shared_ptr<store::Store> store, api::ApiClient client,
                     api::models::Mutation& mutation) -> Task<ApiResult<void>> {
    // `client` is a parameter of this lambda coroutine, so it stays in the lambda's frame while
    // the inner preparation, which holds a reference to it, runs.
    co_return co_await prepare_mutation_with_progress(std::move(store), client, mutation, nullptr);
  };
  hooks.stored_values = [](store::Store& store) { return store.plugin_values(); };
  return hooks;
}

}  // namespace quillet::media
