// The typed server calls: notes, their data, media files, meeting preparation.
#include "api/body_text.h"
#include "api/client.h"
#include "api/mime_types.h"
#include "http/header_check.h"

namespace quillet::api {
namespace {

// A media key ("owner/name") as path segments, each percent-encoded.
ApiResult<std::string> key_path(std::string_view key) {
  std::string out;
  for (;;) {
    auto slash = key.find('/');
    auto segment = TRY(path_segment(key.substr(0, slash)));
    out += segment;
    if (slash == std::string_view::npos) return out;
    out += '/';
    key.remove_prefix(slash + 1);
  }
}


Task<ApiResult<models::Note>> note_call(const ApiClient& client, std::string_view method, std::string path,
                                        std::optional<std::string> body) {
  ApiRequest request = client.request(method, path);
  if (body) request.json_body(std::move(*body));
  auto answer = co_await std::move(request).send();
  if (!answer) co_return tl::unexpected(answer.error());
  auto checked = co_await check_response(std::move(*answer));
  if (!checked) co_return tl::unexpected(checked.error());
  co_return co_await decode_body<models::Note>(std::move(*checked));
}

}  // namespace

Task<ApiResult<models::Note>> ApiClient::get_note(std::string id) const {
  auto segment = path_segment(id);
  if (!segment) co_return tl::unexpected(segment.error());
  co_return co_await note_call(*this, "GET", "/api/notes/" + *segment, std::nullopt);
}

Task<ApiResult<models::Note>> ApiClient::create_note(models::NoteInput input) const {
  auto body = input.to_json();
  if (!body) co_return tl::unexpected(ApiError::transport(body.error().display()));
  co_return co_await note_call(*this, "POST", "/api/notes", std::move(*body));
}

Task<ApiResult<models::Note>> ApiClient::update_note(std::string id, models::NoteInput input) const {
  auto segment = path_segment(id);
  if (!segment) co_return tl::unexpected(segment.error());
  auto body = input.to_json();
  if (!body) co_return tl::unexpected(ApiError::transport(body.error().display()));
  co_return co_await note_call(*this, "PATCH", "/api/notes/" + *segment, std::move(*body));
}

Task<ApiResult<models::Note>> ApiClient::patch_data(std::string id, json::Value patch) const {
  auto segment = path_segment(id);
  if (!segment) co_return tl::unexpected(segment.error());
  json::Value body = json::Value::object();
  body["patch"] = std::move(patch);
  co_return co_await note_call(*this, "PATCH", "/api/notes/" + *segment + "/data",
                               body.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

Task<ApiResult<http::Response>> ApiClient::open_file(std::string key) const {
  auto path = key_path(key);
  if (!path) co_return tl::unexpected(path.error());
  auto answer = co_await request("GET", "/api/files/" + *path).send();
  if (!answer) co_return tl::unexpected(answer.error());
  co_return co_await check_response(std::move(*answer));
}

std::string ApiClient::file_content_type(const http::Response& answer, std::string_view key) {
  auto header = answer.header("Content-Type");
  if (header && (header->empty() || http::is_visible_ascii(*header))) return *header;
  auto ext = extension_of(key);
  auto known = ext ? mime_for_extension(*ext) : std::nullopt;
  return known ? std::string(*known) : "application/octet-stream";
}

Task<ApiResult<ApiClient::File>> ApiClient::file_bytes(std::string key) const {
  auto checked = co_await open_file(key);
  if (!checked) co_return tl::unexpected(checked.error());
  std::string content_type = file_content_type(*checked, key);
  auto bytes = co_await detail::read_body(*checked);
  if (!bytes) co_return tl::unexpected(bytes.error());
  co_return File{std::move(*bytes), std::move(content_type)};
}

Task<ApiResult<json::Value>> ApiClient::meeting_prep(std::string id) const {
  auto segment = path_segment(id);
  if (!segment) co_return tl::unexpected(segment.error());
  auto answer = co_await request("GET", "/api/notes/" + *segment + "/meeting/prep").send();
  if (!answer) co_return tl::unexpected(answer.error());
  auto checked = co_await check_response(std::move(*answer));
  if (!checked) co_return tl::unexpected(checked.error());
  auto body = co_await detail::read_body(*checked);
  if (!body) co_return tl::unexpected(body.error());
  // Unlike send_json, an empty body is not null here but a decoding failure.
  auto value = json::parse_value(*body);
  if (!value) co_return tl::unexpected(detail::decode_failure(value.error().display(), *body));
  co_return std::move(*value);
}

}  // namespace quillet::api
