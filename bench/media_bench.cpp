// Prints the media figures against the stand-in server:
//   - serve_media of cached 1 MB files, body read whole (files and MB per second);
//   - the upload of one 50 MB local file before a push (MB per second), with
//     the process's peak resident memory above its level just before
//     (aim: under 20 MB: the file is streamed, never held whole).
// Usage: media_bench [cached files] (default 200).
#include "app/state.h"
#include "base/file_replace.h"
#include "json/writer.h"
#include "media/upload.h"
#include "media/scheme.h"
#include "runtime/runtime.h"
#include "store/store.h"
#include "temp_dir.h"
#include "test_server.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "media_bench: {}\n", what);
  std::exit(1);
}

// A /proc/self/status figure in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  constexpr std::size_t kMb = 1024 * 1024;
  test::TempDir dir;
  quillet::testing::TestServer server;
  auto rt = runtime::Runtime::create();
  if (!rt) fail("runtime");
  auto& runtime = **rt;
  auto account = server.sign_in_as("bench@example.com");
  state::AppState state(runtime.executor(), dir.path() / "app", server.base_url());
  state.client().set_token(account.token);
  state.replace_session(state::Session{account.token, std::nullopt, account.user_id});

  // serve_media of cached files.
  media::Media cache(dir.path() / "app", dir.path() / "app" / "libraries" / "bench");
  const std::string one_mb(kMb, 'm');
  for (int i = 0; i < files; ++i) {
    auto path = cache.cache_path(account.user_id, fmt::format("{}/f{}.png", account.user_id, i));
    if (!base::replace_file(path, path.string() + ".tmp", one_mb)) fail("cache file");
  }
  auto start = Clock::now();
  std::size_t served = 0;
  for (int i = 0; i < files; ++i) {
    auto answer = runtime.block_on(
        media::serve_media(cache, state, fmt::format("/api/files/{}/f{}.png", account.user_id, i)));
    if (answer.status != 200 || !answer.file) fail("serve_media answered " + std::to_string(answer.status));
    for (;;) {
      auto piece = answer.file->next(64 * 1024);
      if (!piece) fail("read");
      if (piece->empty()) break;
      served += piece->size();
    }
  }
  double serve_seconds = seconds_since(start);
  fmt::print("serve_media, cached 1 MB files: {:.0f} files/s, {:.0f} MB/s ({} files)\n", files / serve_seconds,
             served / double(kMb) / serve_seconds, files);

  // Upload of a 50 MB local file before a push.
  auto opened = store::Store::open((dir.path() / "lib.db").string());
  if (!opened) fail("store");
  std::shared_ptr<store::Store> library = *opened;
  if (!library->set_sync_state_checked("owner_user_id", account.user_id)) fail("owner");
  const std::string key = account.user_id + "/local-big.bin";
  {
    auto path = std::filesystem::path(library->library_dir()) / key;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(kMb, 'u');
    for (int i = 0; i < 50; ++i) out << block;
  }
  if (!library->put_blob(key, json::Value{{"filename", "big.bin"}, {"size", 50 * kMb}})) fail("blob");
  auto note = api::models::Note::from_json(R"({"id":"n1","text":")" + key +
                                           R"(","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z",)"
                                           R"("activityAt":"2026-01-01T00:00:00Z"})");
  if (!note || !library->write_local(*note, "create", false, std::nullopt)) fail("note");
  auto mutation = library->next_mutation();
  if (!mutation || !*mutation) fail("queued change");

  reset_peak();
  long baseline = status_kb("VmRSS");
  start = Clock::now();
  auto uploaded = runtime.block_on(media::prepare_mutation_with_progress(library, state.client(), **mutation, nullptr));
  double upload_seconds = seconds_since(start);
  if (!uploaded) fail("upload: " + uploaded.error().display());
  long peak = status_kb("VmHWM");
  fmt::print("upload of a 50 MB file (and the fetch of its server copy): {:.1f} MB/s, {:.2f} s\n",
             50 / upload_seconds, upload_seconds);
  fmt::print("peak resident memory above the baseline: {:.1f} MB (baseline {:.1f} MB; aim: under 20 MB)\n",
             (peak - baseline) / 1024.0, baseline / 1024.0);
}
