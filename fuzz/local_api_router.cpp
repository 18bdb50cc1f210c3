// Feeds the local API router random requests over a small library that lives
// for the whole run. Input: one byte of flags, then the path, a line feed and
// the body as JSON text (a body that does not parse is sent as null).
#include "local_api/local_api.h"
#include "store/store.h"

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Opened once in LLVMFuzzerInitialize and shared by every input, so changes made by one request
// are seen by later ones.
std::shared_ptr<quillet::store::Store> library;
std::string library_dir;

// Registered with atexit; the store is released before its folder is deleted.
void remove_library() {
  library.reset();
  std::error_code ignored;
  std::filesystem::remove_all(library_dir, ignored);
}

// Three notes: one with links, tags, topic refs and data; one with non-Latin text, a note ref to
// the first note and a +02:00 offset; and one deleted note. A topics catalog pins the first note.
// Failed writes are ignored.
void seed(quillet::store::Store& store) {
  const char* notes[] = {
      R"({"id":"0123456789abcdef01234567","text":"Roadmap [[Plan]] ```code","title":"Roadmap","tags":["a","b"],)"
      R"("topicRefs":["Plan"],"data":{"notes":"x","apiKey":"k"},"createdAt":"2024-01-01T00:00:00Z",)"
      R"("updatedAt":"2024-01-01T00:00:00Z","activityAt":"2024-01-02T00:00:00Z"})",
      R"({"id":"n-local","text":"Ёлка 한국 ＡＢＣ","title":"Plan","noteRefs":[{"slug":"s",)"
      R"("noteId":"0123456789abcdef01234567","label":"l"}],"createdAt":"2024-01-01T00:00:00+02:00",)"
      R"("updatedAt":"2024-01-01T00:00:00Z","activityAt":"2024-01-01T00:00:00Z","folded":true})",
      R"({"id":"fedcba9876543210fedcba98","text":"gone","deletedAt":"2024-03-01T00:00:00Z",)"
      R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","activityAt":"2024-01-01T00:00:00Z"})",
  };
  for (const char* text : notes) {
    if (auto note = quillet::api::models::Note::from_json(text)) (void)store.write_local(*note, "create", false, std::nullopt);
  }
  (void)store.put_resource_text("catalog:topics", R"([{"name":"Roadmap","pinnedNoteIds":["0123456789abcdef01234567"]}])");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // /dev/shm is used when it exists; mkdtemp replaces the six X's with a unique suffix and creates
  // the folder.
  std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string dir = (base / "quillet-fuzz-local-api-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) ::abort();
  library_dir = dir;
  std::atexit(remove_library);
  auto opened = quillet::store::Store::open(dir + "/lib.db");
  if (!opened) ::abort();
  library = std::move(*opened);
  seed(*library);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // flags & 7 picks one of these eight, which include a lowercase method and an empty one.
  static const char* methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "get", "HEAD", ""};
  const uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t line = rest.find('\n');
  std::string path(rest.substr(0, line));
  std::string_view body_text = line == std::string_view::npos ? std::string_view() : rest.substr(line + 1);
  if (flags & 0x10) path = "/api/" + path;
  // Parses without throwing; a body that does not parse comes back discarded.
  auto body = quillet::json::Value::parse(body_text, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  // Bootstrapped or not, as the flags say.
  library->set_sync_state("bootstrap_complete", (flags & 0x20) ? "true" : "");
  // Flag bit 0x08 is passed as the last argument; writing the response's first member as JSON
  // exercises its serialisation too.
  auto outcome = quillet::local_api::respond(*library, methods[flags & 7], path, body, (flags & 0x08) != 0);
  if (outcome && *outcome) (void)(*outcome)->first.to_json();
  (void)quillet::local_api::catalog_write(methods[flags & 7], path);
  return 0;
}
