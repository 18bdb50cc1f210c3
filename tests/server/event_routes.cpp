// The event stream, GET /api/events: server-sent events that tell a signed-in
// client that its libraries changed. It opens with "hello" {"seq": the latest
// revision of those libraries}, sends "change" with a NoteChange for every
// change of the user's personal library and of the workspace the request names,
// and comment lines while it is quiet. Tests add "resync" and any other event
// through /__control/events.
#include "server.h"

#include <chrono>

namespace quillet::test_server {
namespace {

std::int64_t latest_revision(const Libraries& libraries, const std::set<std::string>& keys) {
  std::int64_t latest = 0;
  for (const auto& key : keys) {
    auto it = libraries.by_key.find(key);
    if (it != libraries.by_key.end() && !it->second.feed.empty()) {
      latest = std::max(latest, it->second.feed.back()["revision"].get<std::int64_t>());
    }
  }
  return latest;
}

}  // namespace

void install_event_routes(httplib::Server& http, State& state) {
  http.Get("/api/events", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::lock_guard lock(state.mutex);
    EventStream opened;
    opened.user_id = user->id;
    opened.workspace = req.get_header_value("X-Quillet-Workspace");
    opened.libraries.insert(state.libraries.personal(user->id).key);
    if (!opened.workspace.empty()) opened.libraries.insert(state.libraries.workspace(opened.workspace).key);
    std::int64_t seq = latest_revision(state.libraries, opened.libraries);
    opened.pending.push_back(event_block("hello", Json{{"seq", seq}}.dump()));
    auto stream = state.events.open(std::move(opened));

    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&state, stream](std::size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock lock(state.mutex);
            auto quiet = std::chrono::milliseconds(state.settings.keep_alive_ms);
            state.events.wake.wait_for(lock, quiet, [&] { return !stream->pending.empty() || stream->closed; });
            if (stream->closed) return false;
            while (!stream->pending.empty()) {
              out += stream->pending.front();
              stream->pending.pop_front();
            }
          }
          if (out.empty()) out = ": keep-alive\n\n";
          return sink.write(out.data(), out.size());
        },
        [&state, stream](bool) {
          std::lock_guard lock(state.mutex);
          state.events.close(stream);
        });
  });
}

}  // namespace quillet::test_server
