// The token in the desktop's Secret Service: a private session bus with an
// unlocked gnome-keyring, and one process per stage, so that a token stored
// by one run of the program is found by the next.
#include "app/keychain.h"
#include "app/session.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace quillet;
using quillet::test::AppFixture;
using quillet::test::self_path;

namespace {

constexpr const char* kStageVariable = "QUILLET_KEYCHAIN_STAGE";
const std::string kBase = "http://127.0.0.1:9/keychain-test";
const std::string kOtherBase = "https://other.example";

bool in_stage() { return std::getenv(kStageVariable) != nullptr; }

// The shell command that runs one stage of this program.
std::string stage_command(const std::string& stage) {
  return "\"" + self_path() + "\" --gtest_filter=KeychainStage." + stage;
}

// Runs `command` with a private home folder and the stage switch set;
// answers its exit code. Its output goes to the folder's "log".
int run_in_home(const quillet::test::ScratchDir& home, const std::string& command) {
  std::string h = home.path().string();
  std::filesystem::create_directories(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  std::ofstream(home.path() / "stages.sh") << "export HOME='" << h << "' XDG_DATA_HOME='" << h
                                            << "/data' XDG_CONFIG_HOME='" << h << "/config' XDG_RUNTIME_DIR='" << h
                                            << "/run' " << kStageVariable << "=1\n"
                                            << command << "\n";
  return std::system(("sh '" + h + "/stages.sh' >'" + h + "/log' 2>&1").c_str());
}

std::string log_of(const quillet::test::ScratchDir& home) {
  std::ifstream in(home.path() / "log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each stage leaves a mark when it ran to its end, so that a stage skipped
// for want of the switch cannot pass for one that succeeded.
void mark_done(const char* stage) {
  const char* home = std::getenv("HOME");
  if (home) std::ofstream(std::filesystem::path(home) / (std::string(stage) + ".done")) << "ok";
}
bool done(const quillet::test::ScratchDir& home, const char* stage) {
  return std::filesystem::exists(home.path() / (std::string(stage) + ".done"));
}

TEST(KeychainItest, TokenSurvivesARestartAndSignOutRemovesIt) {
  if (in_stage()) GTEST_SKIP();
  quillet::test::ScratchDir home;
  // dbus-run-session runs one command: a shell that unlocks a fresh keyring
  // and then runs the stages, each a process of its own.
  std::ofstream(home.path() / "inner.sh") << "printf 'test-password\\n' | gnome-keyring-daemon --unlock "
                                             "--components=secrets >/dev/null || exit 90\n"
                                          << stage_command("Store") << " && " << stage_command("Restore") << " && "
                                          << stage_command("Gone") << "\n";
  int rc = run_in_home(home, "dbus-run-session -- sh '" + (home.path() / "inner.sh").string() + "'");
  EXPECT_EQ(rc, 0) << log_of(home);
  for (const char* stage : {"Store", "Restore", "Gone"}) EXPECT_TRUE(done(home, stage)) << stage;
}

TEST(KeychainItest, WithoutASecretServiceTheUserIsSignedOutAfterARestart) {
  if (in_stage()) GTEST_SKIP();
  quillet::test::ScratchDir home;
  std::string no_bus = "export DBUS_SESSION_BUS_ADDRESS='unix:path=" + (home.path() / "no-bus").string() + "'\n";
  EXPECT_EQ(run_in_home(home, no_bus + stage_command("NoService")), 0) << log_of(home);
  EXPECT_TRUE(done(home, "NoService"));
}

// ---- stages, run only inside the processes started above ----

TEST(KeychainStage, Store) {
  if (!in_stage()) GTEST_SKIP();
  keychain::SecretServiceKeychain kc;
  kc.store(kBase, "first-token");
  kc.store(kBase, "token-of-this-server");  // replaces
  kc.store(kOtherBase, "token-of-another-server");
  EXPECT_EQ(kc.load(kBase), "token-of-this-server");
  if (!HasFailure()) mark_done("Store");
}

TEST(KeychainStage, Restore) {
  if (!in_stage()) GTEST_SKIP();
  keychain::SecretServiceKeychain kc;
  AppFixture fx(kBase, {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)}, &kc);
  fx.run(session::restore(*fx.app));
  ASSERT_TRUE(fx.state->signed_in());
  EXPECT_EQ(fx.state->session()->token, "token-of-this-server");
  session::sign_out(*fx.app);
  EXPECT_FALSE(fx.state->signed_in());
  if (!HasFailure()) mark_done("Restore");
}

TEST(KeychainStage, Gone) {
  if (!in_stage()) GTEST_SKIP();
  keychain::SecretServiceKeychain kc;
  EXPECT_EQ(kc.load(kBase), std::nullopt);
  EXPECT_EQ(kc.load(kOtherBase), "token-of-another-server");
  kc.clear(kBase);  // nothing to remove is not a failure
  if (!HasFailure()) mark_done("Gone");
}

TEST(KeychainStage, NoService) {
  if (!in_stage()) GTEST_SKIP();
  keychain::SecretServiceKeychain kc;
  kc.store(kBase, "kept-nowhere");
  AppFixture fx(kBase, {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)}, &kc);
  fx.run(session::restore(*fx.app));
  EXPECT_TRUE(fx.state->restored());
  EXPECT_FALSE(fx.state->signed_in());
  // Nothing was written anywhere in the home folder instead.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content.find("kept-nowhere"), std::string::npos) << entry.path();
  }
  if (!HasFailure()) mark_done("NoService");
}

}  // namespace
