// Media files: downloads (streamed, optionally paced so a test can stop one
// part way), picture and document uploads, and drawing scenes with their
// preview. Uploads read their multipart body as it streams in, log its parts
// in order, and replay the first answer for a repeated Idempotency-Key.
#include "server.h"

#include <memory>
#include <thread>

namespace quillet::test_server {
namespace {

// The largest slice written per provider call, so a paced download pauses at least once per 64
// KiB.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kLoggedBytes = 64 * 1024;  // of each part's content, in the request log

struct Part {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

// The parts in the order they came; nullopt when the body is not multipart.
std::optional<std::vector<Part>> read_parts(const httplib::Request& req, const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) return std::nullopt;
  std::vector<Part> parts;
  reader(
      [&](const httplib::MultipartFormData& header) {
        // Each header starts a new part, and the data callback appends to the last one, so the
        // parts keep the order they came in.
        parts.push_back({header.name, header.filename, header.content_type, {}});
        return true;
      },
      [&](const char* data, std::size_t length) {
        parts.back().content.append(data, length);
        return true;
      });
  // The log gets each part's full size but at most kLoggedBytes of its content.
  Json logged = Json::array();
  for (const auto& p : parts) {
    logged.push_back(Json{{"name", p.name}, {"fileName", p.file_name}, {"contentType", p.content_type},
                          {"size", p.content.size()}, {"content", p.content.substr(0, kLoggedBytes)}});
  }
  log_parts(std::move(logged));
  return parts;
}

const Part* find_part(const std::vector<Part>& parts, const std::string& name) {
  for (const auto& p : parts) {
    // The first part with the name wins; later parts with the same name are ignored.
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::string extension_of(const std::string& file_name) {
  auto dot = file_name.rfind('.');
  // No dot, a leading dot or a trailing dot gives no extension. "photo.JPG" gives ".JPG", and
  // "a.b-c" gives "" because '-' is not alphanumeric.
  if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size()) return "";
  std::string ext = file_name.substr(dot);
  for (char c : ext) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return "";
  }
  return ext;
}

// A new key of the request's library (its workspace, else the user).
std::string new_key(const User& user, const httplib::Request& req, const std::string& file_name) {
  std::string workspace = req.get_header_value("X-Quillet-Workspace");
  // The key is the workspace header when present, else the user id, then 24 random hex digits and
  // the extension.
  return (workspace.empty() ? user.id : workspace) + "/" + random_hex(24) + extension_of(file_name);
}

// Runs `answer` once per (user, route, Idempotency-Key) and replays its reply.
void idempotent(State& state, const User& user, const httplib::Request& req, httplib::Response& res,
                const std::function<std::optional<Json>(httplib::Response&)>& answer) {
  std::string id = req.get_header_value("Idempotency-Key");
  if (id.empty()) return reply_error(res, 400, "Idempotency-Key is required");
  // The slot joins user, path and key, so the same key from another user or on another route runs
  // answer again.
  std::string slot = user.id + " " + req.path + " " + id;
  {
    std::lock_guard lock(state.mutex);
    auto seen = state.upload_answers.find(slot);
    // A stored reply is replayed with status 200, and answer does not run.
    if (seen != state.upload_answers.end()) return reply_json(res, 200, seen->second);
  }
  // answer runs without state.mutex held and takes the lock itself when it stores files.
  auto reply = answer(res);
  // nullopt means answer has already written an error. The error is not stored, so a retry with
  // the same key runs again.
  if (!reply) return;
  std::lock_guard lock(state.mutex);
  state.upload_answers.emplace(slot, *reply);
  reply_json(res, 200, *reply);
}

void install_file_upload(httplib::Server& http, State& state, const std::string& path) {
  http.Post(path, [&state](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    // The body is read and logged before the user is checked, so the request log holds the parts
    // even of a refused upload.
    auto parts = read_parts(req, reader);
    auto user = authorize(state, req, res);
    if (!user) return;
    if (!parts) return reply_error(res, 400, "expected a multipart form");
    idempotent(state, *user, req, res, [&](httplib::Response& r) -> std::optional<Json> {
      const Part* file = find_part(*parts, "file");
      if (!file) {
        reply_error(r, 400, "missing part \"file\"");
        return std::nullopt;
      }
      std::string key = new_key(*user, req, file->file_name);
      std::lock_guard lock(state.mutex);
      state.files[key] = StoredFile{file->content, file->content_type};
      return Json{{"key", key}, {"name", file->file_name}, {"size", file->content.size()},
                  {"contentType", file->content_type}};
    });
  });
}

}  // namespace

void install_media_routes(httplib::Server& http, State& state) {
  http.Get(R"(/api/files/(.+))", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto bytes = std::make_shared<std::string>();
    std::optional<std::string> content_type;
    int pace_ms = 0;
    {
      std::lock_guard lock(state.mutex);
      // matches[1] is everything after /api/files/, slashes included, as the keys from new_key
      // contain them.
      auto it = state.files.find(req.matches[1]);
      if (it == state.files.end()) return reply_error(res, 404, "not found");
      *bytes = it->second.bytes;
      content_type = it->second.content_type;
      auto pace = state.file_pace_ms.find(req.matches[1]);
      if (pace != state.file_pace_ms.end()) pace_ms = pace->second;
    }
    res.status = 200;
    res.set_content_provider(
        bytes->size(), content_type.value_or("").c_str(),
        [bytes, pace_ms](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (pace_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
          // Each call writes at most kPiece bytes, and the library calls again at the new offset
          // until the whole size is sent, so every piece waits out the pause first.
          return sink.write(bytes->data() + offset, std::min(length, kPiece));
        });
    // With no stored type, an empty type goes to the provider and the kNoContentType header is set
    // as well.
    if (!content_type) res.set_header(kNoContentType, "1");
  });

  install_file_upload(http, state, "/api/uploads");
  install_file_upload(http, state, "/api/documents");

  http.Post("/api/excalidraw",
            [&state](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              auto parts = read_parts(req, reader);
              auto user = authorize(state, req, res);
              if (!user) return;
              if (!parts) return reply_error(res, 400, "expected a multipart form");
              idempotent(state, *user, req, res, [&](httplib::Response& r) -> std::optional<Json> {
                const Part* scene = find_part(*parts, "scene");
                const Part* preview = find_part(*parts, "preview");
                // Both parts are required, and their keys get fixed extensions rather than ones
                // taken from file names.
                if (!scene || !preview) {
                  reply_error(r, 400, "expected the parts \"scene\" and \"preview\"");
                  return std::nullopt;
                }
                std::string scene_key = new_key(*user, req, ".excalidraw");
                std::string preview_key = new_key(*user, req, ".png");
                std::lock_guard lock(state.mutex);
                state.files[scene_key] = StoredFile{scene->content, scene->content_type};
                state.files[preview_key] = StoredFile{preview->content, preview->content_type};
                return Json{{"sceneKey", scene_key}, {"previewKey", preview_key}};
              });
            });

  // Tests: pause before each piece of a file's download.
  http.Post("/__control/file-pace", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->contains("key") || !(*body)["key"].is_string()) return reply_error(res, 400, "a \"key\" is required");
    std::lock_guard lock(state.mutex);
    // delayMs defaults to 0, which turns pacing off for that key; the key need not name a stored
    // file.
    state.file_pace_ms[(*body)["key"].get<std::string>()] = body->value("delayMs", 0);
    reply_json(res, 200, Json::object());
  });
}

}  // namespace quillet::test_server
