// Quitting while a meeting records, in the real program with the real
// recorder listening to a private PulseAudio microphone: the recording is
// stopped and saved before the program ends, and it ends with 0.
#include "meeting/journal.h"
#include "program/support/daemons.h"
#include "speech/support/speech_fixture.h"
#include "support/client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace quillet;
using namespace quillet::e2e;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The parent of a process; 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (comm) state ppid ...": the command may hold spaces, so read after its ")".
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Whether `pid` runs `program`; a process that ended (zombie or gone) does not.
bool runs(pid_t pid, const fs::path& program) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program && !ec;
}

// The processes running `program` that this test started, directly or through
// its children. Other tests run the same programs at the same time.
std::vector<pid_t> ours_running(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (!runs(pid, program)) continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

TEST(ClientQuit, ATerminateRequestWhileRecordingSavesTheMeetingAndExitsWithZero) {
  recorder::testing::PulseDaemon pulse;
  ASSERT_TRUE(pulse.ready()) << "the private PulseAudio server did not start";
  std::map<std::string, std::string> environment;
  for (const auto& [key, value] : pulse.env()) {
    if (key.starts_with("PULSE_")) environment[key] = value;  // HOME and the runtime folder stay the session's
  }
  environment["QUILLET_RECORDER"] = QUILLET_RECORDER_BINARY;
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/quillet-test/bus";
  ProgramRun run(environment);
  auto& server = run.server;
  auto& driver = run.driver;
  ASSERT_TRUE(run.session.ready());

  // The driver starts the program through a wrapper that keeps its exit code.
  const fs::path home = run.session.home();
  const fs::path wrapper = home / "companion";
  const fs::path exit_file = home / "exit-code";
  std::ofstream(wrapper) << "#!/bin/sh\n\"" << QUILLET_COMPANION_PATH << "\" \"$@\"\necho $? > \"" << exit_file.string()
                         << "\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  const fs::path speech = home / "speech.wav";
  meeting_audio::testing::speak_to_wav("Good morning everyone. We will meet on Tuesday to discuss the budget.", speech);

  ASSERT_TRUE(driver.ready() && driver.start(wrapper.string())) << driver.last_error();
  ASSERT_TRUE(run.show_popover());
  ASSERT_TRUE(sign_in(driver, server, "ada@example.com"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.recordbar .btn.rec')", 40s)) << page_text(driver);
  ASSERT_TRUE(click(driver, ".recordbar .btn.rec"));
  ASSERT_TRUE(page_until(driver, "document.querySelector('.recordbar[data-phase=recording]')", 40s))
      << page_text(driver);

  // The server refuses the chunks, so that they stay in the journal to be seen.
  server.add_fault({{"method", "POST"}, {"path", "/api/meetings/*"}, {"status", 503}, {"count", 1000}});
  ASSERT_EQ(pulse.play(speech.string()), 0);
  const std::vector<pid_t> programs = ours_running(QUILLET_COMPANION_PATH);
  ASSERT_EQ(programs.size(), 1u);
  const std::vector<pid_t> recorders = ours_running(QUILLET_RECORDER_BINARY);
  ASSERT_FALSE(recorders.empty());
  ::kill(programs[0], SIGTERM);
  ASSERT_TRUE(WebDriver::eventually([&] { return fs::exists(exit_file) && !read_text(exit_file).empty(); }, 60s))
      << "the program did not end";
  EXPECT_EQ(read_text(exit_file), "0");
  EXPECT_TRUE(WebDriver::eventually(
      [&] {
        return std::none_of(recorders.begin(), recorders.end(),
                            [](pid_t pid) { return runs(pid, QUILLET_RECORDER_BINARY); });
      },
      10s))
      << "a recorder outlived the program";

  // One meeting in the journal, finished, its chunks numbered without a gap,
  // each with its description.
  meeting::Journal journal(home / "data/app.quillet.companion/meetings");
  std::vector<std::string> ids;
  for (const auto& entry : fs::directory_iterator(journal.dir())) {
    if (entry.path().extension() == ".json") ids.push_back(entry.path().stem());
  }
  ASSERT_EQ(ids.size(), 1u);
  const auto record = journal.load(ids[0]);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->finished);
  int chunks = 0;
  while (fs::exists(journal.audio_dir(ids[0]) / (std::to_string(chunks) + ".wav"))) {
    EXPECT_TRUE(fs::exists(journal.audio_dir(ids[0]) / (std::to_string(chunks) + ".json"))) << chunks;
    ++chunks;
  }
  EXPECT_GT(chunks, 0);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(journal.audio_dir(ids[0]))) ++files;
  EXPECT_EQ(files, 2u * chunks) << "chunks out of sequence";

  // The meeting's note went from recording to transcribing on the server.
  std::vector<std::string> statuses;
  for (const auto& r : server.requests()) {
    if (r["method"] != "PATCH" || !r["path"].get<std::string>().ends_with("/data")) continue;
    const auto body = nlohmann::json::parse(r["body"].get<std::string>());
    if (body["patch"].contains("status")) statuses.push_back(body["patch"]["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"recording", "transcribing"}));
}
