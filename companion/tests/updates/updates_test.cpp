// The self-update's state and commands against a scripted update source:
// the snapshot and its events, the check's outcomes, the install command's
// choice of bundle, the holds of the automatic install and the kept package.
#include "app/quit.h"
#include "app/state.h"
#include "meeting/record.h"
#include "recording/meetings.h"
#include "runtime/time.h"
#include "app_fixture.h"
#include "package_writer.h"
#include "updates/background.h"
#include "updates/blockers.h"
#include "updates/commands.h"
#include "updates/package_install.h"
#include "updates/progress_gate.h"
#include "updates/state.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quillet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json::Value;

namespace {

// A release with fixed notes and URL, so tests differ only in the version.
updates::Release release_of(std::string version) {
  updates::Release release;
  release.version = std::move(version);
  release.notes = "notes of the release";
  release.download_url = "https://updates.example/p.tar.gz";
  return release;
}

// An update source that answers as the test tells it, counting its calls.
class ScriptedUpdater final : public updates::Source {
 public:
  // Counts each call and, when check_delay is set, waits on the runtime before returning the
  // scripted answer, which may be a failure.
  runtime::Task<tl::expected<std::optional<updates::Release>, updates::Failure>> check() override {
    ++checks;
    if (check_delay > 0ms) co_await runtime::sleep_for(check_delay);
    co_return offered;
  }
  // Records the version asked for and reports the running byte sum after each piece against the
  // whole bundle's size. It then returns the bundle, or the scripted failure; the pieces drive
  // only progress and the bundle is always returned whole.
  runtime::Task<tl::expected<std::string, updates::Failure>> download(updates::Release release,
                                                                      updates::ProgressFn progress) override {
    downloads.push_back(release.version);
    uint64_t got = 0;
    for (const std::string& piece : pieces) {
      got += piece.size();
      progress({got, bundle.size()});
    }
    if (!download_failure) co_return bundle;
    co_return tl::unexpected(*download_failure);
  }

  // Nothing is offered by default, so a check finds the running version current.
  tl::expected<std::optional<updates::Release>, updates::Failure> offered = std::nullopt;
  std::chrono::milliseconds check_delay{0};
  std::string bundle;
  std::vector<std::string> pieces;
  std::optional<updates::Failure> download_failure;
  int checks = 0;
  std::vector<std::string> downloads;
};

class UpdatesTest : public ::testing::Test {
 protected:
  // Points the cache into the fixture folder and replaces the installer's prefix and restart with
  // fakes. The fake restart records the program and returns an error text, so the install call
  // returns to the test. The prefix holds a program with content "old", and bundle is a package
  // that replaces it with "new" at mode 0755.
  UpdatesTest() {
    updater = std::make_shared<ScriptedUpdater>();
    updates().cache_dir = fx.dir.path() / "cache";
    updates().installer.prefix = [this] { return tl::expected<fs::path, std::string>(prefix); };
    updates().installer.restart = [this](const fs::path& program) {
      restarted.push_back(program);
      return std::string("restart observed");
    };
    fs::create_directories(prefix / "bin");
    std::ofstream(prefix / "bin/quillet-companion") << "old";
    bundle = test::write_package({{test::PackageEntry::Type::File, "bin/quillet-companion", "new", 0755}});
    updater->bundle = bundle;
  }

  updates::Updates& updates() { return fx.state->updates(); }
  // Until set_source runs, the commands refuse as not configured.
  void configure() { updates().set_source(updater); }
  // Puts a package of the bundle for version into the ready slot, kept in the cache folder.
  void make_ready(const std::string& version) {
    **updates().ready().lock() =
        updates::Ready{release_of(version), updates::Package::keep(updates().cache_dir, bundle)};
  }
  void set_found(std::optional<updates::Release> release) { updates().found() = std::move(release); }
  // The phase of every update-progress event so far, in order.
  std::vector<std::string> phases() {
    std::vector<std::string> seen;
    for (const auto& e : fx.shell.events("update-progress")) seen.push_back(e["phase"].get<std::string>());
    return seen;
  }
  // Each command runs to completion through the fixture before its answer is returned.
  updates::Answer check() { return fx.run(updates::check_update(*fx.app)); }
  updates::Answer install(std::string version) { return fx.run(updates::install_update(*fx.app, std::move(version))); }
  std::string installed() { return test::read_text(prefix / "bin/quillet-companion"); }

  test::AppFixture fx{test::unreachable_base_url()};
  std::shared_ptr<ScriptedUpdater> updater;
  // Declared after fx, so fx.dir exists when this initializer runs.
  fs::path prefix = fx.dir.path() / "prefix";
  std::string bundle;
  std::vector<fs::path> restarted;
};

// The rejection every refused command returns in these tests: kind internal plus the message.
Value internal(const std::string& message) { return {{"kind", "internal"}, {"message", message}}; }

TEST_F(UpdatesTest, TheSnapshotCountsPhasesKeepsProgressAndClearsAFailureOnTheNextPhase) {
  configure();
  // Before any phase: sequence 0, an empty phase, no failure, and 0.9.3 as the current version.
  auto first = updates::status(*fx.app);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->to_value(), Value::parse(R"({"configured":true,"sequence":0,"phase":"","version":null,"notes":null,
      "bytes":0,"total":null,"current":"0.9.3","failedAt":null,"reason":null})"));

  // A phase with progress stores bytes and total; the next phase without progress keeps them, as
  // the saving snapshot with sequence 2 shows.
  ASSERT_TRUE(updates::set_phase(*fx.app, "downloading", updates::Progress{1024, 4096}));
  auto saving = updates::set_phase(*fx.app, "saving");
  EXPECT_EQ(saving->sequence, 2u);
  EXPECT_EQ(saving->bytes, 1024u);
  EXPECT_EQ(saving->total, 4096u);
  // fail returns the failure for display and records where it failed and why. It counts as the
  // third phase, so the fourth, checking, clears both fields.
  EXPECT_EQ(updates::fail(*fx.app, "check", updates::Failure::of("no way", "offline")).display(), "no way");
  auto failed = updates::status(*fx.app);
  EXPECT_EQ(failed->failed_at, "check");
  EXPECT_EQ(failed->reason, "offline");
  auto checking = updates::set_phase(*fx.app, "checking");
  EXPECT_EQ(checking->failed_at, std::nullopt);
  EXPECT_EQ(checking->reason, std::nullopt);

  // Setting and then clearing the release changes the version but neither the sequence nor the
  // event count, which stays at four events numbered 1 to 4.
  updates::set_release(*fx.app, release_of("1.0.0"));
  updates::set_release(*fx.app, std::nullopt);
  auto after = updates::status(*fx.app);
  EXPECT_EQ(after->version, std::nullopt);
  EXPECT_EQ(after->sequence, 4u) << "a release changes no phase";
  const auto events = fx.shell.events("update-progress");
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["sequence"], i + 1);
}

TEST_F(UpdatesTest, ACheckSaysCurrentAvailableOrReadyAndRecordsItsFailure) {
  configure();
  // A package for 0.9.5 is ready, so an offer of 0.9.5 answers ready rather than available.
  make_ready("0.9.5");
  struct Case {
    tl::expected<std::optional<updates::Release>, updates::Failure> offered;
    Value expected;  // the answer's phase, or the rejection
  };
  const std::vector<Case> cases = {
      {std::nullopt, "current"},
      {release_of("0.9.4"), "available"},
      {release_of("0.9.5"), "ready"},
      {tl::unexpected(updates::Failure::of("signature did not verify", "signature")),
       internal("signature did not verify")},
  };
  // Each row replaces the scripted answer; found ends up with the offered release, or empty when
  // none was offered.
  for (const Case& c : cases) {
    updater->offered = c.offered;
    auto answer = check();
    // A successful answer, with or without a release, takes this branch; only the failure row
    // takes the other.
    if (c.offered) {
      ASSERT_TRUE(answer) << c.expected.dump();
      EXPECT_EQ((*answer)["phase"], c.expected);
      EXPECT_EQ((*answer)["version"], *c.offered ? Value((*c.offered)->version) : Value(nullptr));
      EXPECT_EQ(updates().found().has_value(), c.offered->has_value());
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().to_value(), c.expected);
      // The failed check leaves the snapshot in phase failed, at check, with the failure's reason.
      auto now = updates::status(*fx.app);
      EXPECT_EQ(now->phase, "failed");
      EXPECT_EQ(now->failed_at, "check");
      EXPECT_EQ(now->reason, "signature");
    }
  }
}

TEST_F(UpdatesTest, ChecksAndInstallsRefuseWhileAnotherUpdateRunsOrWithoutConfiguration) {
  // Without a source the check refuses and sends no event.
  auto unconfigured = check();
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().to_value(), internal("updates are not configured for this build"));
  EXPECT_TRUE(fx.shell.events("update-progress").empty());

  configure();
  // Holding the busy lock stands for another update in progress; both commands must refuse without
  // an event or a call to the source.
  auto busy = updates().busy().try_lock();
  ASSERT_TRUE(busy);
  for (auto answer : {check(), install("0.9.4")}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_value(), internal("update already running"));
  }
  EXPECT_TRUE(fx.shell.events("update-progress").empty());
  EXPECT_EQ(updater->checks, 0);
}

TEST_F(UpdatesTest, InstallTakesTheKeptPackageWhileTheServerStillOffersIt) {
  configure();
  // The ready package and the offer have the same version, so install uses the kept package and
  // downloads nothing.
  make_ready("0.9.4");
  updater->offered = release_of("0.9.4");
  auto answer = install("0.9.4");
  ASSERT_EQ(restarted, std::vector<fs::path>{prefix / "bin/quillet-companion"});
  EXPECT_EQ(installed(), "new");
  EXPECT_TRUE(updater->downloads.empty());
  // After installing, the ready slot is empty and the kept file is gone.
  EXPECT_FALSE(**updates().ready().lock());
  EXPECT_FALSE(fs::exists(updates().cache_dir / updates::kPackageFileName));
  // The test's restart comes back, which a real one never does.
  ASSERT_FALSE(answer);
  // Saving and installing, then failed because the fake restart returned.
  EXPECT_EQ(phases(), (std::vector<std::string>{"saving", "installing", "failed"}));
}

TEST_F(UpdatesTest, InstallDownloadsANewerReleaseWithThrottledProgressAndKeepsTheOldPackageUntilDone) {
  configure();
  make_ready("0.9.4");
  // The offer is newer than the ready 0.9.4, so install downloads 0.9.5 even though 0.9.4 was
  // asked for.
  updater->offered = release_of("0.9.5");
  // Three pieces, so three progress reports arrive at one instant.
  updater->pieces = {bundle.substr(0, 10), bundle.substr(10, 10), bundle.substr(20)};
  // A failing prefix stops the install after the download, so what is kept afterwards can be
  // checked.
  updates().installer.prefix = [] { return tl::expected<fs::path, std::string>(tl::unexpect, "not installed here"); };
  auto answer = install("0.9.4");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_value(), internal("not installed here"));
  EXPECT_EQ(updater->downloads, std::vector<std::string>{"0.9.5"});
  // Pieces in one instant: the start, then only the piece that completes the total.
  const auto events = fx.shell.events("update-progress");
  ASSERT_EQ(phases(), (std::vector<std::string>{"downloading", "downloading", "saving", "installing", "failed"}));
  // events[1] is the report of the last piece, so bytes and total both equal the bundle size.
  EXPECT_EQ(events[1]["bytes"], bundle.size());
  EXPECT_EQ(events[1]["total"], bundle.size());
  // events[4] is the failure, with the downloaded release's version and install as where it
  // failed.
  EXPECT_EQ(events[4]["version"], "0.9.5");
  EXPECT_EQ(events[4]["failedAt"], "install");
  // found now holds the release that was offered and downloaded.
  EXPECT_EQ(updates().found()->version, "0.9.5");
  EXPECT_EQ(updates::ready_version(updates()), "0.9.4") << "a failed install keeps the kept package";
}

TEST_F(UpdatesTest, InstallWithoutAKeptPackageNeedsTheFoundReleaseAndRecordsFailures) {
  configure();
  // With nothing found and nothing ready, the command refuses and asks for another check.
  auto unknown = install("0.9.4");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_value(), internal("check for the update again before installing"));
  // A found release of another version is refused as well.
  set_found(release_of("0.9.6"));
  EXPECT_FALSE(install("0.9.4"));
  EXPECT_TRUE(phases().empty()) << "the refusal changes no phase";

  set_found(release_of("0.9.4"));
  // A failed download records its reason in the snapshot and leaves the installed program as it
  // was.
  updater->download_failure = updates::Failure::of("connection refused", "offline");
  auto offline = install("0.9.4");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().to_value(), internal("connection refused"));
  EXPECT_EQ(updates::status(*fx.app)->reason, "offline");
  EXPECT_EQ(installed(), "old");

  // With the failure cleared, the same install downloads, installs and restarts once; its answer
  // is still a failure because the fake restart returns.
  updater->download_failure.reset();
  EXPECT_FALSE(install("0.9.4"));
  EXPECT_EQ(restarted.size(), 1u);
  EXPECT_EQ(installed(), "new");
}

TEST_F(UpdatesTest, AKeptPackageChangedOnDiskIsNeverInstalled) {
  configure();
  make_ready("0.9.4");
  {
    // Rewrites one byte of the kept file in place without changing its length; the stream closes
    // at the end of the block.
    std::fstream kept(updates().cache_dir / updates::kPackageFileName, std::ios::in | std::ios::out | std::ios::binary);
    kept.seekp(12);
    kept.put('\x5a');
  }
  // The server still offers 0.9.4, so install uses the kept package, and its change on disk ends
  // the install.
  updater->offered = release_of("0.9.4");
  auto answer = install("0.9.4");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_value(), internal("the downloaded update changed on disk"));
  EXPECT_EQ(updates::status(*fx.app)->failed_at, "install");
  // Nothing restarted and the old program is still in place.
  EXPECT_TRUE(restarted.empty());
  EXPECT_EQ(installed(), "old");
}

TEST_F(UpdatesTest, AQuitInstallsTheReadyUpdateWithoutRestartingUnlessItsPackageChanged) {
  // No source is configured here; each run makes a package ready, changed on the first run and
  // unchanged on the second.
  for (const bool changed : {true, false}) {
    make_ready("0.9.4");
    // Appending one byte changes the kept file's length, which is enough for it to be refused.
    if (changed) std::ofstream(updates().cache_dir / updates::kPackageFileName, std::ios::app) << "x";
    fx.run(quit::finish_work(*fx.app));
    EXPECT_EQ(installed(), changed ? "old" : "new") << changed;
    EXPECT_FALSE(**updates().ready().lock()) << "a later attempt would install it again";
  }
  // No kept file remains after the last run, and neither run restarted or sent a phase.
  EXPECT_FALSE(fs::exists(updates().cache_dir / updates::kPackageFileName));
  EXPECT_TRUE(restarted.empty());
  EXPECT_TRUE(phases().empty());
}

TEST_F(UpdatesTest, ADownloadPassKeepsANewReleaseOnceAndSaysReady) {
  configure();
  updater->offered = release_of("0.9.4");
  updater->pieces = {bundle};
  // Two passes with the same offer: the second finds 0.9.4 ready and does not download it again.
  fx.run(updates::download_pass(*fx.app));
  fx.run(updates::download_pass(*fx.app));
  EXPECT_EQ(updater->downloads, std::vector<std::string>{"0.9.4"}) << "the ready version is downloaded again";
  EXPECT_EQ(updates::ready_version(updates()), "0.9.4");
  EXPECT_EQ(updates().found()->version, "0.9.4");
  // One ready event with no progress: bytes 0 and total null.
  const auto events = fx.shell.events("update-progress");
  ASSERT_EQ(events.size(), 1u) << "a background download reports only its end";
  EXPECT_EQ(events[0]["phase"], "ready");
  EXPECT_EQ(events[0]["version"], "0.9.4");
  EXPECT_EQ(events[0]["bytes"], 0);
  EXPECT_EQ(events[0]["total"], nullptr);

  // A failing background check sends no event and marks no failure.
  updater->offered = tl::unexpected(updates::Failure::of("server error", "server"));
  fx.run(updates::download_pass(*fx.app));
  EXPECT_EQ(fx.shell.events("update-progress").size(), 1u) << "a background failure marks nothing";
}

// The holds of the automatic install, from injected state.
class HoldTest : public UpdatesTest {
 protected:
  // The defaults hold nothing: no recording, no start, no upload, no call, no popover or window,
  // and ten minutes idle.
  struct State {
    bool recording = false, starting = false, upload = false, call = false, popover = false, window = false;
    std::chrono::seconds idle{600};
  };

  // Sets each hold in the application state: a current recording under its lock, the start lock
  // held while starting, and a finished, unuploaded meeting saved to or forgotten from the
  // journal. Also sets the popover flag; call, window and idle come through the desktop callbacks.
  // Returns what hold_reason says about the blockers gathered from that state.
  std::optional<std::string> hold(const State& s) {
    auto& meetings = fx.state->meetings();
    fx.run([&]() -> runtime::Task<void> {
      auto guard = co_await meetings.current_lock().lock();
      meetings.current().reset();
      if (s.recording) {
        recorder::Recording r;
        r.client_id = "meeting-1";
        meetings.current() = std::move(r);
      }
    }());
    // The lock stays held until hold returns, through the blockers call; an empty optional holds
    // nothing.
    auto start = s.starting ? meetings.start_lock().try_lock() : std::nullopt;
    meeting::Record record;
    record.client_id = "meeting-00000000-0000-4000-8000-000000000001";
    record.started_at = "2026-12-14T10:00:00Z";
    record.finished = true;
    record.ended_at = base::DateTime::now_utc().to_rfc3339().value();  // finished just now, not uploaded
    if (s.upload) meetings.journal().save(record);
    else meetings.journal().forget(record.client_id);
    fx.shell.popover_is_shown = s.popover;
    const updates::DesktopState desktop{[&] { return s.call; }, [&] { return s.window; },
                                        [&] { return std::chrono::milliseconds(s.idle); }};
    return updates::hold_reason(fx.run(updates::blockers(*fx.app, desktop)));
  }
};

TEST_F(HoldTest, TheFirstHoldInOrderNamesTheWait) {
  struct Case {
    State state;
    std::optional<std::string> reason;
  };
  // Idle under 120 seconds is input while exactly 120 is not, and a popover counts as window; with
  // several holds the first in the order recording, starting, upload, call, window, input is
  // named.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{.idle = 120s}, std::nullopt},
      {{.idle = 119s}, "input"},
      {{.window = true, .idle = 0s}, "window"},
      {{.popover = true}, "window"},
      {{.call = true, .window = true, .idle = 0s}, "call"},
      {{.upload = true, .call = true, .popover = true}, "upload"},
      {{.starting = true, .upload = true, .call = true}, "starting"},
      {{.recording = true, .starting = true, .upload = true, .call = true}, "recording"},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(hold(cases[i].state), cases[i].reason) << "case " << i;
}

TEST_F(HoldTest, TheAutomaticInstallWaitsForEveryHoldAndThenInstalls) {
  configure();
  make_ready("0.9.4");
  // A call, then only 30 seconds idle: each attempt waits, with no restart and no event.
  for (const State& held : {State{.call = true}, State{.idle = 30s}}) {
    const updates::DesktopState desktop{[&] { return held.call; }, [] { return false; },
                                        [&] { return std::chrono::milliseconds(held.idle); }};
    fx.run(updates::install_attempt(*fx.app, desktop));
    EXPECT_TRUE(restarted.empty());
    EXPECT_TRUE(phases().empty());
  }
  // 125 seconds idle with no call or window: nothing holds, so the attempt installs.
  const updates::DesktopState idle{[] { return false; }, [] { return false; }, [] { return std::chrono::milliseconds(125'000); }};
  fx.run(updates::install_attempt(*fx.app, idle));
  EXPECT_EQ(restarted.size(), 1u);
  EXPECT_EQ(installed(), "new");
  // The test's restart returns: the attempt gives up and offers the update again.
  EXPECT_EQ(phases(), (std::vector<std::string>{"saving", "installing", "ready"}));
}

TEST(UpdatePackage, EntryNamesAndLinksMustStayInsideTheTree) {
  struct Name {
    const char* name;
    std::optional<std::string> path;
  };
  // A leading ./ and doubled slashes drop away, and ./ alone is the tree's root; names with ..
  // anywhere or a leading slash are refused.
  for (const Name& c : std::vector<Name>{{"bin/quillet-companion", "bin/quillet-companion"},
                                         {"./bin//x", "bin/x"},
                                         {"./", ""},
                                         {"../x", std::nullopt},
                                         {"bin/../x", std::nullopt},
                                         {"/etc/passwd", std::nullopt}}) {
    const auto path = updates::entry_path(c.name);
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << c.name;
  }
  struct Link {
    const char* at;
    const char* target;
    bool inside;
  };
  // Two .. from share/quillet stay inside and three leave; sub/../../x from bin, .. from the root,
  // an absolute target and an empty target are all refused.
  for (const Link& c : std::vector<Link>{{"share/quillet/r", "../../bin/quillet-recorder", true},
                                         {"bin/alias", "quillet-companion", true},
                                         {"bin/alias", "./sub/./x", true},
                                         {"share/quillet/r", "../../../x", false},
                                         {"bin/up", "sub/../../x", false},
                                         {"top", "..", false},
                                         {"bin/abs", "/usr/bin/env", false},
                                         {"bin/empty", "", false}}) {
    EXPECT_EQ(updates::link_stays_inside(c.at, c.target), c.inside) << c.at << " -> " << c.target;
  }
}

TEST(UpdatePackage, ProgressIsReportedAtMostOncePerPeriodAndWhenComplete) {
  // A start one hour past the clock's epoch; each step is an offset from it.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  updates::ProgressGate gate(100ms, start);
  struct Step {
    std::chrono::milliseconds at;
    updates::Progress progress;
    bool due;
  };
  // With a 100 ms period: 50 ms is too soon and 100 ms is due; 150 ms is only 50 ms after that.
  // 160 ms is due early because it completes the total, 170 ms is 10 ms after it, and 260 ms is
  // due 100 ms later even with no total.
  const std::vector<Step> steps = {
      {50ms, {10, 100}, false},  {100ms, {20, 100}, true}, {150ms, {30, 100}, false},
      {160ms, {100, 100}, true}, {170ms, {5, std::nullopt}, false}, {260ms, {6, std::nullopt}, true},
  };
  for (const Step& s : steps) EXPECT_EQ(gate.due(s.progress, start + s.at), s.due) << s.at.count();
}

}  // namespace
