// The session without a server: token claims, what a change of session sets
// off and in which order, the JSON form, expiry, sign-out and the restore.
#include "app/session.h"
#include "support/app_fixture.h"
#include "app/workspace.h"

#include <gtest/gtest.h>

using namespace quillet;
using quillet::test::AppFixture;

namespace {

// Each 3 bytes form a 24-bit number, read as four 6-bit indices at shifts 18, 12, 6 and 0. A tail
// of 1 byte gives 2 characters and a tail of 2 gives 3, with "==" or "=" added only when pad is
// set; for example, 4 bytes give 6 characters, or 8 with padding.
std::string base64url(std::string_view bytes, bool pad) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(n >> s) & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest) {
    unsigned n = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

// The web application's address reaches the pages' policy and the browser: it
// follows the server address's rule (https, or plain http on a loopback host).
TEST(WebUrl, FromTheEnvironmentOnlyWhenItIsSafe) {
  // By the cases, the variable is trimmed and loses its trailing slash. Plain http is accepted
  // only on a loopback host; plain http elsewhere, a user part, another scheme or an empty value
  // all fall back to the server address plus "/app".
  const std::string base = "https://api.example.com";
  struct Case {
    const char* env;
    std::string expected;
  } cases[] = {
      {nullptr, base + "/app"},
      {" https://web.example.com/app/ ", "https://web.example.com/app"},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
      {"http://web.example.com/app", base + "/app"},
      {"https://user@web.example.com", base + "/app"},
      {"javascript:alert(1)", base + "/app"},
      {"", base + "/app"},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("QUILLET_WEB_URL", c.env, 1);
    } else {
      unsetenv("QUILLET_WEB_URL");
    }
    EXPECT_EQ(session::web_url(base), c.expected) << (c.env ? c.env : "(unset)");
  }
  // The variable is unset at the end so later tests get the default web address.
  unsetenv("QUILLET_WEB_URL");
}

TEST(TokenUserId, ReadsTheSubClaimOfEitherAlphabet) {
  // This payload's Base64 holds "-" or "_" in the URL-safe form and "+" or "/" in the standard one.
  std::string claims = R"({"sub":"abc?>>","n":"~~~"})";
  std::string url = base64url(claims, false);
  std::string standard = url;
  for (auto& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // The check proves the payload's encoding really contains '-' or '_', so the standard-alphabet
  // case differs from the URL-safe one.
  ASSERT_NE(url, standard);
  struct Case {
    std::string token;
    std::optional<std::string> id;
  } cases[] = {
      {"h." + url + ".sig", "abc?>>"},
      {"h." + base64url(claims, true) + ".sig", "abc?>>"},
      {"h." + standard, "abc?>>"},  // one "." only: the rest is the payload
      {"no-dot-at-all", std::nullopt},
      {"h." + base64url(R"({"sub":42})", false) + ".s", std::nullopt},
      {"h.ab cd.s", std::nullopt},
      {"h.ab*cd.s", std::nullopt},
      {"h." + base64url("not json", false) + ".s", std::nullopt},
  };
  // A token without a dot, a non-string "sub", a space or '*' in the payload, or a payload that is
  // not JSON each give no id.
  for (const auto& c : cases) EXPECT_EQ(session::token_user_id(c.token), c.id) << c.token;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : fx(quillet::test::unreachable_base_url()) {}
  AppFixture fx;
  App& app() { return *fx.app; }
};

// Only the first eight calls must match this order; more may follow. Setting a session also hands
// the token to the client and raises both the library wake and the workspace signal.
TEST_F(SessionTest, SettingASessionRunsEveryStepInOrder) {
  session::set_session(app(), state::Session{"tok", std::nullopt, quillet::test::hex_id(1)});
  auto calls = fx.shell.calls();
  std::vector<std::string> expected = {"reset_meeting_open", "reload_shortcuts",   "event:session-changed",
                                       "refresh_tray",       "reset_window_pool",  "forget_calendar",
                                       "wake_call_watch",    "forget_closed_windows"};
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
  EXPECT_EQ(fx.state->client().token(), "tok");
  EXPECT_TRUE(fx.libraries->wake_signal().try_take());
  EXPECT_TRUE(fx.state->workspace_moved().try_take());

  auto json = fx.shell.events("session-changed").front();
  EXPECT_EQ(json["token"], "tok");
  EXPECT_EQ(json["userId"], quillet::test::hex_id(1));
  EXPECT_TRUE(json["user"].is_null());
  // "user" is null because the session holds no user, and the web address is the default because
  // the variable is unset.
  EXPECT_EQ(json["webUrl"], fx.state->base_url() + "/app");
}

// closes counts the window closes since the last check and clears the record. Windows close only
// when a known account gives way to another, or on sign-out.
TEST_F(SessionTest, TheAccountsWindowsCloseWhenItSignsOutOrAnotherSignsIn) {
  auto closes = [&] {
    auto calls = fx.shell.calls();
    fx.shell.clear();
    return std::count(calls.begin(), calls.end(), "close_account_windows");
  };
  std::string ann = quillet::test::hex_id(1), bob = quillet::test::hex_id(2);
  session::set_session(app(), state::Session{"t1", std::nullopt, ann});
  EXPECT_EQ(closes(), 0);  // nobody was signed in
  session::set_session(app(), state::Session{"t2", std::nullopt, ann});
  EXPECT_EQ(closes(), 0);  // the same account with a new token
  session::set_session(app(), state::Session{"t3", std::nullopt, bob});
  EXPECT_EQ(closes(), 1);
  session::sign_out(app());
  EXPECT_EQ(closes(), 1);
  session::set_session(app(), state::Session{"t4", std::nullopt, std::nullopt});
  EXPECT_EQ(closes(), 0);  // the owner is learnt later, from the profile
}

TEST_F(SessionTest, SavedWorkspaceFollowsTheOwner) {
  std::string owner = quillet::test::hex_id(7), ws = quillet::test::hex_id(8);
  // The saved workspace is keyed by owner, so setting the session for that owner selects it.
  fx.state->with_settings([&](settings::Settings& s) { s.workspaces[owner] = ws; });
  session::set_session(app(), state::Session{"tok", std::nullopt, owner});
  EXPECT_EQ(fx.state->client().workspace(), ws);
  EXPECT_EQ(session::session_json(app())["workspace"], ws);
  // resolve gives the current workspace for a missing value and personal (none) for "personal" or
  // "". Any other string comes back unchanged.
  EXPECT_EQ(workspace::resolve(app(), std::nullopt), ws);
  EXPECT_EQ(workspace::resolve(app(), "personal"), std::nullopt);
  EXPECT_EQ(workspace::resolve(app(), ""), std::nullopt);
  EXPECT_EQ(workspace::resolve(app(), "x"), "x");

  session::sign_out(app());
  EXPECT_EQ(fx.state->client().workspace(), std::nullopt);
  EXPECT_EQ(fx.state->client().token(), std::nullopt);
  EXPECT_TRUE(session::session_json(app())["token"].is_null());
}

// Expiry names the token that failed. A different token leaves the session and the stored entry
// alone, while a missing one expires the current session and clears its keychain entry.
TEST_F(SessionTest, ExpiryOfAnEarlierTokenChangesNothing) {
  fx.keychain.store(fx.state->base_url(), "current");
  session::set_session(app(), state::Session{"current", std::nullopt, std::nullopt});
  session::session_expired(app(), "older");
  EXPECT_TRUE(fx.state->signed_in());
  EXPECT_EQ(fx.keychain.entries().size(), 1u);
  session::session_expired(app(), std::nullopt);
  EXPECT_FALSE(fx.state->signed_in());
  EXPECT_TRUE(fx.keychain.entries().empty());
}

TEST_F(SessionTest, RestoreInstallsTheStoredTokenAndAlwaysFinishes) {
  EXPECT_FALSE(fx.state->restored());
  // With nothing stored, restore still marks itself done, so callers waiting on it are released.
  fx.run(session::restore(app()));
  EXPECT_TRUE(fx.state->restored());
  EXPECT_FALSE(fx.state->signed_in());

  // Another server's entry is not this one's.
  fx.keychain.store("https://elsewhere.example", "other");
  // The owner comes from the token's "sub" claim, here a valid 24-digit id.
  std::string token = "h." + base64url(R"({"sub":"0123456789abcdef01234567"})", false) + ".s";
  fx.keychain.store(fx.state->base_url(), token);
  fx.run(session::restore(app()));
  EXPECT_EQ(fx.state->session()->token, token);
  EXPECT_EQ(fx.state->owner(), "0123456789abcdef01234567");
}

TEST_F(SessionTest, GetSessionWaitsForTheRestore) {
  std::atomic<bool> answered{false};
  fx.runtime->spawn([](App& a, std::atomic<bool>& flag) -> api::Task<void> {
    co_await a.state.session_changed();
    flag = true;
  }(app(), answered));
  // For the 50 ms the session is not yet restored, the waiter must stay blocked. Marking it
  // restored must then release it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(answered);
  fx.state->mark_restored();
  EXPECT_TRUE(AppFixture::eventually([&] { return answered.load(); }));
}

TEST_F(SessionTest, SetWorkspaceSavesPerUserAndTellsOnlyRealChanges) {
  // Without a session the call is refused. The three forms of personal below change nothing,
  // because the account is already on personal.
  EXPECT_EQ(workspace::set_workspace(app(), "x").error().kind, error::IpcError::Kind::Unauthorized);
  std::string owner = quillet::test::hex_id(3), ws = quillet::test::hex_id(4);
  session::set_session(app(), state::Session{"tok", std::nullopt, owner});
  fx.shell.clear();
  (void)fx.state->workspace_moved().try_take();

  for (std::optional<std::string> personal : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>("personal")}) {
    ASSERT_TRUE(workspace::set_workspace(app(), personal));
  }
  EXPECT_TRUE(fx.shell.events("workspace-changed").empty());
  EXPECT_FALSE(fx.state->workspace_moved().try_take());

  // A real change moves the client, raises the signal and saves the id under the owner. Setting
  // the same id again sends no second event, and returning to personal sends null and removes the
  // saved entry, so two events in all.
  ASSERT_TRUE(workspace::set_workspace(app(), ws));
  EXPECT_EQ(fx.state->client().workspace(), ws);
  EXPECT_TRUE(fx.state->workspace_moved().try_take());
  EXPECT_EQ(settings::Settings::load(fx.state->settings_path()).workspaces.at(owner), ws);
  ASSERT_TRUE(workspace::set_workspace(app(), ws));
  ASSERT_TRUE(workspace::set_workspace(app(), "personal"));
  auto sent = fx.shell.events("workspace-changed");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["workspace"], ws);
  EXPECT_TRUE(sent[1]["workspace"].is_null());
  EXPECT_TRUE(settings::Settings::load(fx.state->settings_path()).workspaces.empty());
}

TEST_F(SessionTest, SetWorkspaceRefusesWhatIsNoWorkspaceIdBeforeKeepingIt) {
  std::string owner = quillet::test::hex_id(3);
  session::set_session(app(), state::Session{"tok", std::nullopt, owner});
  fx.shell.clear();
  // The refused values are: no id at all, 23 or 25 hex digits, 24 non-hex letters, and a path of
  // length 24. Each must fail before anything is stored or sent, as the three checks after the
  // loop confirm.
  for (const std::string& bad : {std::string("not-a-workspace"), std::string(23, 'a'), std::string(25, 'a'), std::string(24, 'g'),
                          "../" + std::string(21, 'a')}) {
    auto refused = workspace::set_workspace(app(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, error::IpcError::Kind::Internal);
    EXPECT_EQ(refused.error().message, "invalid workspace id");
  }
  EXPECT_EQ(fx.state->client().workspace(), std::nullopt);
  EXPECT_TRUE(fx.shell.events("workspace-changed").empty());
  EXPECT_TRUE(settings::Settings::load(fx.state->settings_path()).workspaces.empty());
}

}  // namespace
