// A writer killed at random points never leaves a damaged library, and every
// write that returned success is there after the crash.
#include "store/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace quillet::store {
namespace {

// Child: writes notes in a loop and reports each id on `report` once its
// write returned success. Never returns.
[[noreturn]] void write_until_killed(const std::string& path, int round, int report) {
  auto opened = Store::open(path);
  if (!opened) _exit(2);
  std::shared_ptr<Store> store = *opened;
  for (int i = 0;; ++i) {
    std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
    auto note = test::make_note(id, "text " + id);
    if (!store->write_local(note, "create", false, std::nullopt)) _exit(3);
    if (i % 3 == 2) {
      // Also edit an earlier note, so updates are cut short too.
      auto earlier = store->get("r" + std::to_string(round) + "-" + std::to_string(i - 1));
      if (!earlier) _exit(4);
      earlier->text += " edited";
      if (!store->write_local(*earlier, "update", false, std::nullopt)) _exit(5);
    }
    std::string line = id + "\n";
    if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(6);
  }
}

TEST(Crash, KilledWriterLeavesAnIntactLibraryWithEveryAcknowledgedWrite) {
  test::TempDir dir;
  const std::string path = dir.file("lib.db");
  ASSERT_TRUE(Store::open(path));
  std::mt19937 rng(std::random_device{}());
  std::set<std::string> acknowledged;

  for (int round = 0; round < 50; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      write_until_killed(path, round, fds[1]);
    }
    ::close(fds[1]);

    // Let the child finish a first write, run on for a random moment, then
    // kill it mid-flight.
    std::string pending;
    char buffer[4096];
    auto drain = [&](int timeout_ms) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<size_t>(got));
      return true;
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pending.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) drain(10);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rng() % 30);
    while (std::chrono::steady_clock::now() < deadline) drain(1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
    while (drain(0)) {
    }
    ::close(fds[0]);
    // Only whole lines were acknowledged; a cut line was not.
    for (size_t start = 0, end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      acknowledged.insert(pending.substr(start, end - start));
    }

    auto reopened = Store::open(path);
    ASSERT_TRUE(reopened) << "round " << round << ": " << reopened.error().message;
    {
      auto db = Database::open(path);
      ASSERT_TRUE(db);
      EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok") << "round " << round;
    }
    for (const std::string& id : acknowledged) {
      ASSERT_TRUE((*reopened)->get(id)) << "round " << round << ": lost " << id;
    }
  }
  EXPECT_GE(acknowledged.size(), 50u);  // at least one write a round
}

}  // namespace
}  // namespace quillet::store
