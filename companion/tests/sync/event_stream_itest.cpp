// The server's event stream with the sync loop: a change notice starts a
// pass at once, a new workspace restarts the stream with its header, and a
// stream that stalls or never ends a line is dropped and opened again.
#include "sync/live_relay.h"
#include "support/server_fixture.h"
#include "app/workspace.h"

#include <gtest/gtest.h>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using quillet::test::AppFixture;
using quillet::test::ServerTest;

namespace {

class EventStream : public ServerTest {
 protected:
  using ServerTest::ServerTest;
  // The relay and the loader as the program starts them.
  void start(events::StreamTimings timings = {}) {
    // Frequent keep-alives let the server notice a stream the client left.
    server.set_settings({{"keepAliveMs", 200}});
    fx.state->mark_restored();
    fx.runtime->spawn(live::relay(*fx.app, timings));
    fx.runtime->spawn(library::load_library(*fx.app, timer));
  }
  Json open_streams() { return server.call("GET", "/__control/events")["open"]; }
  int event_requests() { return static_cast<int>(requests_to("/api/events").size()); }

  library::SteadyLoopTimer timer;
};

TEST_F(EventStream, AChangeNoticeStartsASyncPassAtOnce) {
  sign_in(email);
  start();
  // Let the first passes finish: the loop then waits its 30 s.
  ASSERT_TRUE(AppFixture::eventually([&] { return library()->get_sync_state("library_complete") == "true"; }, 10s));
  ASSERT_TRUE(AppFixture::eventually([&] { return server.event_streams() == 1; }, 5s));
  std::this_thread::sleep_for(300ms);

  auto change = server.put_note({{"email", email}, {"note", {{"text", "from another device"}}}});
  std::string id = change["noteId"];
  auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(AppFixture::eventually([&] { return library()->get(id).has_value(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - written, 1500ms);
  auto calls = fx.shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "note_changed:" + id), calls.end());
}

TEST_F(EventStream, AWorkspaceChangeRestartsTheStreamWithTheNewHeader) {
  std::string owner = sign_in(email);
  start();
  ASSERT_TRUE(AppFixture::eventually([&] { return open_streams().size() == 1; }, 5s));
  EXPECT_TRUE(open_streams()[0]["workspace"].is_null() || open_streams()[0]["workspace"] == "");

  std::string ws = quillet::test::hex_id(0x77);
  ASSERT_TRUE(workspace::set_workspace(*fx.app, ws));
  ASSERT_TRUE(AppFixture::eventually(
      [&] {
        auto open = open_streams();
        return open.size() == 1 && open[0]["workspace"] == ws;
      },
      5s));
  auto events = requests_to("/api/events");
  EXPECT_EQ(events.back()["headers"].dump().find(ws) != std::string::npos, true);
  // The pages reload everything, and the new workspace's library syncs.
  auto resyncs = fx.shell.events("note-change");
  EXPECT_NE(std::find(resyncs.begin(), resyncs.end(), Json{{"kind", "resync"}}), resyncs.end());
  ASSERT_TRUE(AppFixture::eventually([&] { return fx.libraries->opened(owner).size() == 2; }, 5s));
}

TEST_F(EventStream, AStalledOrEndlessStreamIsDroppedAndOpenedAgain) {
  sign_in(email);
  events::StreamTimings quick;
  quick.read_tick = 100ms;
  quick.idle_limit = 600ms;
  quick.line_limit = 64 * 1024;
  server.add_fault({{"path", "/api/events"}, {"stall", true}, {"contentType", "text/event-stream"}, {"stallMs", 20000}});
  server.add_fault({{"path", "/api/events"}, {"endless", true}, {"contentType", "text/event-stream"}});
  start(quick);
  // The stall ends after the idle limit, the endless line at the line
  // limit; each failure waits its backoff (about 2 s, then 4 s).
  ASSERT_TRUE(AppFixture::eventually([&] { return event_requests() >= 3; }, 15s));
  ASSERT_TRUE(AppFixture::eventually([&] { return server.event_streams() == 1; }, 5s));
}

TEST_F(EventStream, AHelloAheadOfTheLastSeenWakesEverySummaryWaiter) {
  sign_in(email);
  start();
  ASSERT_TRUE(AppFixture::eventually([&] { return server.event_streams() == 1; }, 5s));
  auto waiters_woken = [&] {
    auto calls = fx.shell.calls();
    return std::count(calls.begin(), calls.end(), "note_changed:*");
  };
  // Right after sign-in the relay may still replace the stream it opened
  // first: an event sent then reaches only the stream being dropped, and the
  // new stream starts from the server's own hello (the first hello of a stream
  // wakes nobody). A try counts only when one stream served it throughout;
  // each try's hello is new, since the same sequence number never wakes twice.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(AppFixture::eventually([&] { return server.event_streams() == 1; }, 5s));
    const int requests = event_requests();
    const auto before = waiters_woken();
    server.send_event({{"event", "hello"}, {"data", {{"seq", 1000000 + attempt}}}});
    const bool woken = AppFixture::eventually([&] { return waiters_woken() == before + 1; }, 2s);
    server.send_event({{"event", "hello"}, {"data", {{"seq", 5}}}});  // behind: nothing
    server.send_event({{"event", "nonsense"}, {"data", "x"}});
    std::this_thread::sleep_for(300ms);
    if (event_requests() != requests) continue;  // another stream took over meanwhile
    EXPECT_TRUE(woken);
    EXPECT_EQ(waiters_woken(), before + 1);
    return;
  }
  FAIL() << "the relay replaced its event stream during every try";
}

// Behind a server or proxy that speaks HTTP/1.0 the stream's body ends only
// when its connection closes; the sync goes on beside it all the same.
class EventStreamHttp10 : public EventStream {
 protected:
  EventStreamHttp10() : EventStream(quillet::testing::Speaks::Http10) {}
};

TEST_F(EventStreamHttp10, TheOpenStreamHoldsBackNoSyncRequest) {
  sign_in(email);
  Json notes = Json::array();
  for (int i = 0; i < 3; ++i) notes.push_back({{"text", "note " + std::to_string(i)}});
  server.call("POST", "/__control/notes", Json{{"email", email}, {"notes", notes}}.dump());
  // The stream's answer begins late, so the passes' requests start while its
  // connection waits for it, as they may when the program starts.
  server.add_fault({{"path", "/api/events"}, {"delayMs", 1000}});
  start();
  ASSERT_TRUE(AppFixture::eventually([&] { return library()->get_sync_state("library_complete") == "true"; }, 15s));
  EXPECT_EQ(library()->sync_status().downloaded, 3u);
  EXPECT_TRUE(AppFixture::eventually([&] { return server.event_streams() == 1; }, 5s));
}

}  // namespace
