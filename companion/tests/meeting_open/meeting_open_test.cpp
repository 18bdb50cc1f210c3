// The meeting-open operations inside a whole program state: which operation
// ids are taken, a second open that brings the first window forward, the
// preparation answered under the credentials it began with, the accepted
// window recorded as the note's window in the pool, the timing line, and the
// operations forgotten with their windows or at a change of session.
#include "awareness/meeting_open.h"

#include "app/session.h"
#include "app_fixture.h"
#include "windows/pool.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::meeting_open {
namespace {

using namespace std::chrono_literals;
using quillet::test::AppFixture;

// A well-formed operation id. The note id expected from it, "1d2a4c3b9e8f112233445566", is its
// last four groups with the hyphens removed, as the check on note_id_of shows. The tests look for
// that note id in the pool after acceptance.
constexpr std::string_view kOperation = "0b6f4c2e-1d2a-4c3b-9e8f-112233445566";
// A second valid id. It is used for the request that either brings the first pending window
// forward or, once that window is accepted, gets a window of its own.
constexpr std::string_view kOtherOperation = "7e57c0de-0000-4000-8000-00000000beef";

// A window system of labels. The pool's record is the real pool's.
class FakeWindows final : public MeetingWindows, public pool::PoolShell {
 public:
  // When refuse_open is set, open fails with the shell's text. Otherwise it makes labels
  // note-spare-1, note-spare-2, and so on, in call order, so a test can name the window made by
  // the nth successful open. opened records the operation each window was made for.
  tl::expected<std::string, std::string> open(const std::string& operation_id) override {
    if (refuse_open) return tl::unexpected(std::string("no display"));
    const std::string label = "note-spare-" + std::to_string(++counter);
    windows.insert(label);
    opened.push_back(operation_id);
    return label;
  }
  // exists reads only the label set. Erasing a label from windows without calling destroy
  // therefore stands for a window that has gone but whose destruction has not been reported yet.
  bool exists(const std::string& label) override { return windows.contains(label); }
  void focus(const std::string& label) override { focused.push_back(label); }
  void destroy(const std::string& label) override {
    windows.erase(label);
    destroyed.push_back(label);
  }
  void load(const std::string& label, const std::string& operation_id) override {
    loaded.push_back(label + " " + operation_id);
  }
  // assign and remember pass through to the real pool, so tests can check the workspace and the
  // note's window with pool.workspace_for and pool.note_window.
  void assign(const std::string& label, const std::optional<std::string>& workspace) override {
    pool.assign(label, workspace);
  }
  void remember(const std::string& note_id, const std::string& label) override { pool.remember(note_id, label); }

  // These PoolShell members return fixed answers: build returns a text, emit reports false, the
  // user counts as signed in, and input has been idle for an hour.
  std::optional<std::string> build(const std::string&, pool::SpareKind) override { return "no spares here"; }
  bool emit(const std::string&, std::string_view, const json::Value&) override { return false; }
  bool signed_in() override { return true; }
  std::chrono::milliseconds input_idle() override { return 1h; }

  bool refuse_open = false;
  int counter = 0;
  std::set<std::string> windows;
  std::vector<std::string> opened, focused, destroyed, loaded;
  // The pool takes this object as its shell. As the last member, it is built after every other
  // member.
  pool::Pool pool{*this};
};

// The meeting operations here read time through a lambda over now, so a test moves the clock by
// changing now after an open.
class MeetingOpenTest : public ::testing::Test {
 protected:
  MeetingOpenTest() : fx(quillet::test::unreachable_base_url()) {}
  // Signs in (a session starts in the personal library), then works in the workspace w1.
  void sign_in(std::string token = "tok") {
    // Calling this again with another token changes the credentials that later preparation and
    // acceptance calls are checked against.
    session::set_session(*fx.app, state::Session{std::move(token), std::nullopt, quillet::test::hex_id(1)});
    fx.state->client().set_workspace("w1");
  }
  // click, when given, is added to the measured time by meeting_open_timing. The timing test
  // passes 35.
  Done open(std::string_view id, std::string title = "Standup", std::optional<std::uint64_t> click = std::nullopt) {
    return opens.open_meeting_window(*fx.state, title, std::string(id), click);
  }

  AppFixture fx;
  FakeWindows windows;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // opens is declared after windows and now, which it refers to, so both exist when it is built.
  // Each call to the lambda reads now afresh.
  MeetingOpens opens{windows, [this] { return now; }};
};

// Taken ids have exactly 36 bytes, with hyphens only in the UUID positions and hexadecimal digits
// elsewhere. Upper-case digits are accepted too.
TEST(OperationIds, OnlyAHyphenatedUuidOf36BytesIsTaken) {
  struct Case {
    std::string id;
    bool taken;
  };
  const Case cases[] = {
      {std::string(kOperation), true},
      {"0B6F4C2E-1D2A-4C3B-9E8F-112233445566", true},
      {"0b6f4c2e-1d2a-4c3b-9e8f-11223344556", false},            // 35 bytes
      {"0b6f4c2e1d2a-4c3b-9e8f-1122334455667", false},           // 36 bytes, a hyphen misplaced
      {"0b6f4c2e-1d2a-4c3b-9e8f-11223344556g", false},           // not a hexadecimal digit
      {"meeting-0b6f4c2e-1d2a-4c3b-9e8f-112233445566", false},  // a prefix
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_operation_id(c.id), c.taken) << c.id;
  EXPECT_EQ(note_id_of(kOperation), "1d2a4c3b9e8f112233445566");
}

// elapsed_ms adds the click to the time since start. A now earlier than start counts as zero
// elapsed, so the result is 7. A sum past the top stays at UINT64_MAX instead of wrapping.
TEST(OperationTiming, CountsFromTheStartPlusTheClickAndNeverBelowZeroOrOverflowing) {
  const auto start = std::chrono::steady_clock::now();
  // 1200 ms since start plus a 35 ms click gives 1235.
  EXPECT_EQ(elapsed_ms(start, start + 1200ms, 35), 1235u);
  EXPECT_EQ(elapsed_ms(start, start - 5ms, 7), 7u);
  EXPECT_EQ(elapsed_ms(start, start + 1ms, UINT64_MAX), UINT64_MAX);
}

// Signed out, even a valid id gets Unauthorized. Signed in, a malformed id gets Internal with a
// fixed message. Neither case opens a window.
TEST_F(MeetingOpenTest, RefusesWhileSignedOutAndIdsThatAreNoUuid) {
  auto signed_out = open(kOperation);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().kind, error::IpcError::Kind::Unauthorized);

  sign_in();
  for (std::string_view id : {"0b6f4c2e-1d2a-4c3b-9e8f-11223344556", "meeting-0b6f4c2e-1d2a-4c3b-9e8f-112233445566"}) {
    auto refused = open(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().kind, error::IpcError::Kind::Internal);
    EXPECT_EQ(refused.error().message, "invalid operation id");
  }
  EXPECT_TRUE(windows.opened.empty());
}

// The new window is loaded with its operation id and assigned to w1, the workspace chosen in
// sign_in. The preparation answer then carries the note id, the operation id and the title.
TEST_F(MeetingOpenTest, OpensAWindowThatLearnsItsMeetingAndBelongsToTheCurrentWorkspace) {
  sign_in();
  ASSERT_TRUE(open(kOperation, "Standup"));
  ASSERT_EQ(windows.opened, std::vector<std::string>{std::string(kOperation)});
  EXPECT_EQ(windows.loaded, std::vector<std::string>{"note-spare-1 " + std::string(kOperation)});
  EXPECT_EQ(windows.pool.workspace_for("note-spare-1"), "w1");

  auto prepared = opens.meeting_preparation(*fx.state, "note-spare-1");
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->dump(),
            R"({"noteId":"1d2a4c3b9e8f112233445566","operationId":"0b6f4c2e-1d2a-4c3b-9e8f-112233445566","title":"Standup"})");

  // A note window opened by id has no operation.
  for (auto answer : {opens.meeting_preparation(*fx.state, "note-abc").map([](auto&&) {}),
                      opens.accept_meeting_preparation(*fx.state, "note-abc")}) {
    // The preparation result is mapped to an empty value so both answers share one type in the
    // list. A label with no operation gives NotFound from both calls.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, error::IpcError::Kind::NotFound);
  }
}

// While the first window is pending, a second open only focuses it. Acceptance records that window
// as the note's window in the pool, and after that a new open makes a window of its own.
TEST_F(MeetingOpenTest, ASecondOpenFocusesTheFirstWindowUntilItIsAcceptedAndAcceptingHandsItToThePool) {
  sign_in();
  ASSERT_TRUE(open(kOperation, "Standup"));
  ASSERT_TRUE(open(kOtherOperation, "Retro"));
  EXPECT_EQ(windows.opened.size(), 1u);
  EXPECT_EQ(windows.focused, std::vector<std::string>{"note-spare-1"});
  // The second request's title and id were not used.
  EXPECT_EQ(opens.meeting_preparation(*fx.state, "note-spare-1")->at("title"), "Standup");

  // The pool has no window for the note until acceptance, so only an accepted window becomes the
  // note's window.
  EXPECT_FALSE(windows.pool.note_window("1d2a4c3b9e8f112233445566"));
  ASSERT_TRUE(opens.accept_meeting_preparation(*fx.state, "note-spare-1"));
  EXPECT_EQ(windows.pool.note_window("1d2a4c3b9e8f112233445566"), "note-spare-1");

  ASSERT_TRUE(open(kOtherOperation, "Retro"));
  EXPECT_EQ(windows.opened.size(), 2u);
  EXPECT_EQ(opens.meeting_preparation(*fx.state, "note-spare-2")->at("title"), "Retro");
  // The accepted operation keeps answering until its window goes.
  EXPECT_EQ(opens.meeting_preparation(*fx.state, "note-spare-1")->at("title"), "Standup");
}

// The first window no longer exists in the window system, so the second open makes a new window
// instead of focusing a missing one.
TEST_F(MeetingOpenTest, AWindowThatWentIsNotFocusedAndANewOneOpens) {
  sign_in();
  ASSERT_TRUE(open(kOperation));
  windows.windows.erase("note-spare-1");  // its destruction not reported yet
  ASSERT_TRUE(open(kOtherOperation));
  EXPECT_TRUE(windows.focused.empty());
  EXPECT_EQ(windows.opened.size(), 2u);
}

// After the token changes, the pending operation answers Unauthorized and cannot be accepted into
// the pool. The next open does not focus its window and makes a new one.
TEST_F(MeetingOpenTest, OtherCredentialsAreRefusedAndNeverReuseTheWindow) {
  sign_in("tok");
  ASSERT_TRUE(open(kOperation));
  sign_in("another token");
  for (auto answer : {opens.meeting_preparation(*fx.state, "note-spare-1").map([](auto&&) {}),
                      opens.accept_meeting_preparation(*fx.state, "note-spare-1")}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, error::IpcError::Kind::Unauthorized);
  }
  EXPECT_FALSE(windows.pool.note_window("1d2a4c3b9e8f112233445566"));
  ASSERT_TRUE(open(kOtherOperation));
  EXPECT_TRUE(windows.focused.empty());
  EXPECT_EQ(windows.opened.size(), 2u);
}

// A refused open returns the shell's text as an Internal error and leaves no operation behind in
// the snapshot.
TEST_F(MeetingOpenTest, AWindowThatCannotOpenFailsWithTheShellsTextAndKeepsNothing) {
  sign_in();
  windows.refuse_open = true;
  auto failed = open(kOperation);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, error::IpcError::Kind::Internal);
  EXPECT_EQ(failed.error().message, "no display");
  EXPECT_TRUE(opens.snapshot().empty());
}

// Opened with a 35 ms click, then 1200 ms later: "edit" and "visible" both report 1235. Any other
// phase, or a label without an operation, reports nothing.
TEST_F(MeetingOpenTest, TimingCountsFromTheOpenPlusTheClickForEditAndVisibleOnly) {
  sign_in();
  ASSERT_TRUE(open(kOperation, "Standup", 35));
  now += 1200ms;
  EXPECT_EQ(opens.meeting_open_timing("note-spare-1", "edit"), 1235u);
  EXPECT_EQ(opens.meeting_open_timing("note-spare-1", "visible"), 1235u);
  EXPECT_EQ(opens.meeting_open_timing("note-spare-1", "page"), std::nullopt);
  EXPECT_EQ(opens.meeting_open_timing("note-other", "edit"), std::nullopt);
}

// forget_window drops the first operation but leaves its window alone. reset destroys the windows
// of both the accepted and the pending operation and empties the snapshot.
TEST_F(MeetingOpenTest, ClosingTheWindowForgetsItsOperationAndASessionChangeDestroysEveryMeetingWindow) {
  sign_in();
  ASSERT_TRUE(open(kOperation));
  opens.forget_window("note-spare-1");
  EXPECT_EQ(opens.meeting_preparation(*fx.state, "note-spare-1").error().kind, error::IpcError::Kind::NotFound);

  ASSERT_TRUE(open(kOtherOperation));  // note-spare-2, then accepted
  ASSERT_TRUE(opens.accept_meeting_preparation(*fx.state, "note-spare-2"));
  ASSERT_TRUE(open(kOperation));       // note-spare-3, pending
  opens.reset();
  // The destroyed labels are sorted first, so the check does not depend on the order in which
  // reset destroys windows.
  std::vector<std::string> destroyed = windows.destroyed;
  std::ranges::sort(destroyed);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"note-spare-2", "note-spare-3"}));
  EXPECT_TRUE(opens.snapshot().empty());
  EXPECT_TRUE(windows.windows.contains("note-spare-1"));  // its operation was already forgotten
}

}  // namespace
}  // namespace quillet::meeting_open
