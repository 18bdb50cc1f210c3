// The whole program under a private X server and session bus: start-up and
// its launch marks, single instance, and the end on a terminate request.
#include "support/session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

using namespace quillet::e2e;
using namespace std::chrono_literals;

namespace {

const std::map<std::string, std::string> kTiming = {{"QUILLET_COMPANION_TIMING", "1"}};

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

}  // namespace

TEST(Program, StartsOnceShowsItselfToASecondLaunchAndEndsOnTerminate) {
  Session session;
  ASSERT_TRUE(session.ready());
  Process first(QUILLET_COMPANION_PATH, kTiming);
  ASSERT_TRUE(first.wait_for_line("timing: launch setup done", 60s)) << "no \"setup done\"";

  // The session restore runs as a task beside the setup: its mark comes after
  // "start" at any place; the others come in the order of the setup.
  EXPECT_TRUE(first.wait_for_line("timing: launch session restored", 30s));
  std::vector<std::string> marks;
  for (const auto& line : first.lines())
    if (line.starts_with("timing: launch ") && line.find("session restored") == std::string::npos)
      marks.push_back(line.substr(15, line.rfind(" +") - 15));
  EXPECT_EQ(marks, (std::vector<std::string>{"start", "popover built", "setup done"}));
  EXPECT_EQ(first.lines().front(), "timing: launch start +0 ms");

  // The data folder exists and is private.
  struct stat st {};
  ASSERT_EQ(::stat((session.home() + "/data/app.quillet.companion").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The popover is built hidden; a second launch ends at once and shows it.
  EXPECT_FALSE(window_viewable("Quillet"));
  Process second(QUILLET_COMPANION_PATH, kTiming);
  auto second_exit = second.wait_exit(5s);
  ASSERT_TRUE(second_exit) << "the second launch did not end";
  EXPECT_EQ(*second_exit, 0);
  EXPECT_FALSE(second.wait_for_line("setup done", 0ms));
  EXPECT_TRUE(eventually([] { return window_viewable("Quillet"); }, 10s)) << "the popover was not shown";

  // The first is still running; SIGTERM ends it with 0.
  EXPECT_FALSE(first.wait_exit(0ms));
  ::kill(first.pid(), SIGTERM);
  auto first_exit = first.wait_exit(20s);
  ASSERT_TRUE(first_exit);
  EXPECT_EQ(*first_exit, 0);
}

TEST(Program, SessionEndAndInterruptAreTerminateRequestsToo) {
  for (int signal : {SIGHUP, SIGINT}) {
    Session session;
    ASSERT_TRUE(session.ready());
    Process program(QUILLET_COMPANION_PATH, kTiming);
    ASSERT_TRUE(program.wait_for_line("setup done", 60s));
    ::kill(program.pid(), signal);
    auto code = program.wait_exit(20s);
    ASSERT_TRUE(code) << signal;
    EXPECT_EQ(*code, 0) << signal;
  }
}

TEST(Program, ADataFolderThatCannotBeMadeStopsSetup) {
  Session session;
  ASSERT_TRUE(session.ready());
  const std::string blocked = session.home() + "/blocked";
  std::FILE* file = std::fopen(blocked.c_str(), "w");
  std::fclose(file);
  Process program(QUILLET_COMPANION_PATH, {{"XDG_DATA_HOME", blocked}});
  auto code = program.wait_exit(60s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_TRUE(program.wait_for_line("Failed to setup app: cannot create " + blocked, 5s));
}
