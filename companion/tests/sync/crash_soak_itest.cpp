// Crash soak: a child process runs the sync loop over a library with queued
// changes and is killed (SIGKILL) at random moments, 30 times; each restart
// resumes the outbox. At the end the server holds every change exactly once.
#include "base/date_time.h"
#include "app/session.h"
#include "support/app_fixture.h"
#include "sync/loop.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using quillet::test::AppFixture;
using quillet::test::self_path;

namespace {

// This variable decides the role: when it is set, the soak test skips and CrashChild.Run acts.
constexpr const char* kChildVariable = "QUILLET_CRASH_CHILD";  // "<data dir>\n<base url>\n<token>\n<mode>"
constexpr int kNotes = 6;
constexpr int kEditsPerNote = 10;
// Each kill is one child lifetime. The total is 30 kills before the final finishing run.
constexpr int kKills = 30;

// The child re-runs this test binary, filtered to CrashChild.Run. If exec fails, _exit(127) stops
// the forked copy from going on in the parent's code.
pid_t start_child(const std::string& data_dir, const std::string& base, const std::string& token,
                  const std::string& mode) {
  std::string spec = data_dir + "\n" + base + "\n" + token + "\n" + mode;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildVariable, spec.c_str(), 1);
    std::string exe = self_path();
    ::execl(exe.c_str(), exe.c_str(), "--gtest_filter=CrashChild.Run", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// For example, token_of(2, 7) is "<n2e7>". Each change leaves a unique mark that can be counted in
// the server's text.
std::string token_of(int note, int edit) { return "<n" + std::to_string(note) + "e" + std::to_string(edit) + ">"; }

TEST(SyncCrashSoak, KilledTheLoopThirtyTimesAndEveryChangeArrivedOnce) {
  // Inside a child, this test skips, so a child never starts children of its own.
  if (std::getenv(kChildVariable)) GTEST_SKIP();
  std::uint64_t seed = std::random_device{}();
  // A set QUILLET_SOAK_SEED replays a run. The printed seed is the one to pass.
  if (const char* s = std::getenv("QUILLET_SOAK_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("crash soak seed: %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);

  quillet::testing::TestServer server;
  auto account = server.sign_in_as("crash@example.com");
  quillet::test::ScratchDir data;
  {
    // The queued changes: each note created, then edited again and again.
    AppFixture fx(server.base_url(), {3000ms, 1000ms}, nullptr, data.path());
    session::set_session(*fx.app, state::Session{account.token, std::nullopt, account.user_id});
    auto store = *fx.libraries->open(account.user_id, std::nullopt);
    for (int n = 0; n < kNotes; ++n) {
      api::models::Note note;
      note.id = "local-" + std::to_string(n);
      note.created_at = note.updated_at = note.activity_at = base::DateTime::now_utc();
      for (int e = 0; e < kEditsPerNote; ++e) {
        note.text += token_of(n, e);
        // The first write of a note is "create" and the rest are "update". Each write builds on
        // the returned note, so its text grows by one token per edit.
        auto written = store->write_local(note, e == 0 ? "create" : "update", false, std::nullopt);
        ASSERT_TRUE(written) << written.error().display();
        note = *written;
      }
    }
  }
  // Slow pushes widen the moments between the server's work and the client's record of it.
  server.add_fault({{"path", "/api/sync/push"}, {"delayMs", 40}, {"count", 100000}});

  // A child lives 20 to 400 ms before SIGKILL.
  std::uniform_int_distribution<int> lifetime_ms(20, 400);
  for (int kill = 0; kill < kKills; ++kill) {
    pid_t child = start_child(data.path().string(), server.base_url(), account.token, "run");
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime_ms(random)));
    ::kill(child, SIGKILL);
    // Each child is reaped before the next starts, so two sync loops never share the data folder.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  server.clear_faults();
  // With the faults cleared, the "finish" child syncs until nothing is pending.
  pid_t last = start_child(data.path().string(), server.base_url(), account.token, "finish");
  int status = 0;
  ::waitpid(last, &status, 0);
  // A zero exit means the child's own expectations passed as well.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  auto notes = server.library(Json{{"email", "crash@example.com"}})["notes"];
  EXPECT_EQ(notes.size(), static_cast<std::size_t>(kNotes));
  std::string all;
  // The note texts are joined with "|", so a search cannot match across two notes.
  for (const auto& note : notes) all += note["text"].get<std::string>() + "|";
  for (int n = 0; n < kNotes; ++n) {
    for (int e = 0; e < kEditsPerNote; ++e) {
      std::string t = token_of(n, e);
      auto first = all.find(t);
      EXPECT_NE(first, std::string::npos) << t << " seed " << seed;
      // A second find starting just past the first must miss. Otherwise the same change arrived
      // twice.
      EXPECT_EQ(all.find(t, first + 1), std::string::npos) << t << " twice, seed " << seed;
    }
  }
}

// The child: restores the session from its token and runs the sync loop
// ("run", until killed) or syncs until idle and exits ("finish").
TEST(CrashChild, Run) {
  const char* spec = std::getenv(kChildVariable);
  if (!spec) GTEST_SKIP();
  std::istringstream in(spec);
  std::string dir, base, token, mode;
  std::getline(in, dir);
  std::getline(in, base);
  std::getline(in, token);
  std::getline(in, mode);
  AppFixture fx(base, {3000ms, 1000ms}, nullptr, std::filesystem::path(dir));
  // The token goes into the keychain under the server URL, so restore can find the session.
  fx.keychain.store(base, token);
  fx.run(session::restore(*fx.app));
  ASSERT_TRUE(fx.state->signed_in());
  auto owner = *fx.state->owner();
  auto store = *fx.libraries->open(owner, std::nullopt);
  if (mode == "run") {
    library::SteadyLoopTimer timer;
    // In "run" mode, the loop runs in the background, and the 60 s sleep outlasts every lifetime
    // the parent allows.
    fx.runtime->spawn(library::load_library(*fx.app, timer));
    std::this_thread::sleep_for(60s);
    return;
  }
  // In "finish" mode, up to 500 passes run. Looping stops once a pass succeeds with a false value
  // and nothing remains pending.
  for (int i = 0; i < 500; ++i) {
    auto result = fx.run(library::sync_pass(*fx.app, std::nullopt, store));
    if (result && !*result && store->sync_status().pending == 0) break;
  }
  EXPECT_EQ(store->sync_status().pending, 0u);
}

}  // namespace
