// The event stream: what it announces, to whom, and the streams that stall
// or never end a line.
#include "support/stand_in.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillet::test_server::testing {
namespace {

using namespace std::chrono_literals;

// Reads GET /api/events on a thread of its own until told to stop or the
// server ends the stream.
class StreamReader {
 public:
  // Starts reading at once on its own thread and sends the workspace header only when one is
  // named. The callback reads stop_ only when a chunk arrives, so a stream must keep sending (see
  // the keep-alive setting in SetUp) for the reader to notice it was told to stop.
  StreamReader(int port, const std::string& token, const std::string& workspace = "") {
    thread_ = std::thread([this, port, token, workspace] {
      httplib::Client client("127.0.0.1", port);
      // Thirty seconds outlasts the three-second stall in the fault test, so a stream ends because
      // the server ends it, not because the client timed out.
      client.set_read_timeout(30, 0);
      httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Accept", "text/event-stream"}};
      if (!workspace.empty()) headers.emplace("X-Quillet-Workspace", workspace);
      // Each chunk is appended under the lock and wakes every waiter; returning false makes
      // httplib abort the read.
      auto r = client.Get("/api/events", headers, [this](const char* data, std::size_t n) {
        std::lock_guard lock(mutex_);
        text_.append(data, n);
        changed_.notify_all();
        return !stop_;
      });
      // Reached however Get ends: the server closed the stream, the callback cancelled it, or no
      // connection was made. In the last two cases r is empty and status_ stays 0.
      std::lock_guard lock(mutex_);
      ended_ = true;
      if (r) status_ = r->status;
      changed_.notify_all();
    });
  }
  // Sets stop_ and then joins, so destruction blocks until the next chunk arrives or the stream
  // ends.
  ~StreamReader() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }
  // Waits until the text read holds `part`; false after `limit`.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = 5s) {
    // The predicate guards against spurious wake-ups; at the time limit the result is the
    // predicate's value, so text that arrives late still counts.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return text_.find(part) != std::string::npos; });
  }
  bool wait_for_end(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool stop_ = false;
  bool ended_ = false;
  int status_ = 0;
  std::thread thread_;
};

class Events : public StandInTest {
 protected:
  // Comments come often, so that a reader told to stop hears of it soon.
  void SetUp() override {
    StandInTest::SetUp();
    server.set_settings({{"keepAliveMs", 100}});
  }
  void wait_for_streams(int n) {
    // Polls up to 500 times at 10 ms, about five seconds, then asserts so a failure prints the
    // real count. The ASSERT only leaves this helper, not the test.
    for (int i = 0; i < 500 && server.event_streams() != n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.event_streams(), n);
  }
};

TEST_F(Events, HelloThenChangesResyncAndKeepAliveComments) {
  std::string first = server_id(1);
  create(first);
  // The revision of the last change in ann's personal library is what the hello event reports as
  // "seq".
  Json head = server.library({{"email", "ann@example.com"}})["feed"].back()["revision"];
  StreamReader stream(server.port(), ann.token);
  ASSERT_TRUE(stream.wait_for("event: hello\ndata: {\"seq\":" + head.dump() + "}\n\n"));
  wait_for_streams(1);

  std::string second = server_id(2);
  create(second, {{"type", "meeting"}});
  // The create is the next change, so its seq is head + 1.
  std::string change = "event: change\ndata: " + Json{{"seq", head.get<int>() + 1},
                                                      {"noteId", second},
                                                      {"version", 1},
                                                      {"noteType", "meeting"},
                                                      {"purged", false},
                                                      {"deleted", false},
                                                      {"derived", false},
                                                      {"sameFacets", false}}
                                                     .dump() + "\n\n";
  EXPECT_TRUE(stream.wait_for(change)) << stream.text();
  // One stream is open, so the event reaches exactly one.
  EXPECT_EQ(server.send_event({{"event", "resync"}}), 1);
  EXPECT_TRUE(stream.wait_for("event: resync\ndata: {}\n\n"));
  // Data of several lines goes out as several "data:" lines.
  server.send_event({{"event", "note"}, {"data", "one\ntwo"}});
  EXPECT_TRUE(stream.wait_for("event: note\ndata: one\ndata: two\n\n"));
  EXPECT_TRUE(stream.wait_for(": keep-alive\n\n"));
}

TEST_F(Events, AStreamAnnouncesThePersonalLibraryAndTheWorkspaceItNames) {
  // A workspace id must be 24 hexadecimal digits or the control routes refuse it.
  const std::string workspace = "00000000000000000000b0b0";
  auto bob = server.sign_in_as("bob@example.com");
  StreamReader in_workspace(server.port(), ann.token, workspace);
  StreamReader personal(server.port(), ann.token);
  wait_for_streams(2);

  std::string shared = server_id(1);
  push({{"operationId", op_id()}, {"noteId", shared}, {"kind", "create"}, {"note", {{"id", shared}}}}, bob.token, workspace);
  std::string own = server_id(2);
  create(own);
  EXPECT_TRUE(in_workspace.wait_for(shared));
  EXPECT_TRUE(in_workspace.wait_for(own));
  EXPECT_TRUE(personal.wait_for(own));
  // Checked only after own arrived; shared was pushed first, so its absence means the personal
  // stream was never sent it.
  EXPECT_EQ(personal.text().find(shared), std::string::npos);
}

TEST_F(Events, CuttingOrRevokingEndsTheStreamAndAMissingTokenIsRefused) {
  {
    StreamReader stream(server.port(), ann.token);
    wait_for_streams(1);
    // The "email" field limits the cut to ann's streams.
    EXPECT_EQ(server.send_event({{"cut", true}, {"email", "ann@example.com"}}), 1);
    EXPECT_TRUE(stream.wait_for_end());
  }
  {
    StreamReader stream(server.port(), ann.token);
    wait_for_streams(1);
    // Revoking erases every token of ann's, so the reader opened afterwards with the same token
    // gets 401.
    server.call("POST", "/__control/revoke", Json{{"email", "ann@example.com"}}.dump());
    EXPECT_TRUE(stream.wait_for_end());
  }
  StreamReader refused(server.port(), ann.token);
  ASSERT_TRUE(refused.wait_for_end());
  EXPECT_EQ(refused.status(), 401);
}

// A server that goes away ends its streams and refuses connections; back on
// the same port it still holds the user, the token and the library.
TEST_F(Events, AServerThatGoesAwayComesBackWithWhatItHeld) {
  const std::string id = server_id(1);
  create(id, {{"text", "kept"}});
  {
    StreamReader stream(server.port(), ann.token);
    wait_for_streams(1);
    server.go_away();
    EXPECT_TRUE(stream.wait_for_end());
  }
  // Status 0 means no HTTP answer came while the server was away.
  EXPECT_EQ(send("GET", "/api/notes/" + id).status, 0);
  server.come_back();
  Answer note = send("GET", "/api/notes/" + id);
  EXPECT_EQ(note.status, 200);
  EXPECT_EQ(note.body["text"], "kept");
  StreamReader stream(server.port(), ann.token);
  EXPECT_TRUE(stream.wait_for("event: hello"));
}

TEST_F(Events, AStalledStreamSendsItsHeadThenNothing) {
  const std::string hello = "event: hello\ndata: {\"seq\":0}\n\n";
  // The fault sends hello as the head, then holds the connection silent for stallMs before closing
  // it.
  server.add_fault({{"path", "/api/events"}, {"stall", true}, {"stallMs", 3000}, {"contentType", "text/event-stream"},
                    {"body", hello}});
  auto started = std::chrono::steady_clock::now();
  StreamReader stream(server.port(), ann.token);
  ASSERT_TRUE(stream.wait_for(hello));
  // One second in, the stream is still open and nothing past hello has arrived.
  EXPECT_FALSE(stream.wait_for_end(1000ms));
  EXPECT_EQ(stream.text(), hello);
  EXPECT_TRUE(stream.wait_for_end());
  // The close came only after the full 3000 ms stall.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3000ms);
  EXPECT_EQ(stream.text(), hello);
}

TEST_F(Events, AnEndlessLineNeverEnds) {
  server.add_fault({{"path", "/api/events"}, {"endless", true}, {"contentType", "text/event-stream"}, {"body", "data: "}});
  StreamReader stream(server.port(), ann.token);
  std::string text;
  // Polls for up to about five seconds until at least 4 MiB (4u << 20 = 4,194,304 bytes) has been
  // read.
  for (int i = 0; i < 500 && (text = stream.text()).size() < (4u << 20); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(text.size(), 4u << 20);
  // The body never ends its line: there is no newline anywhere, only text that starts with "data:
  // ".
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("data: ", 0), 0u);
}

}  // namespace
}  // namespace quillet::test_server::testing
