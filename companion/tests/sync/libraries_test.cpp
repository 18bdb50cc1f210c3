// Libraries on disk: folder names, id checks, permissions, the owner claims,
// the page events about notes and the three repair commands.
#include "api/models/outbox.h"
#include "sync/libraries.h"
#include "app/session.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillet;
using quillet::test::AppFixture;
using quillet::test::hex_id;

namespace {

TEST(ServerFolder, StripsSchemesAndReplacesOddCharacters) {
  struct Case {
    const char* base;
    const char* folder;
  } cases[] = {{"https://api.quillet.app", "api.quillet.app"},
               {"https://https://x.io", "x.io"},
               {"http://https://x.io", "https___x.io"},
               {"http://127.0.0.1:8787/base", "127.0.0.1_8787_base"},
               {"https://exämple.com", "ex_mple.com"}};
  for (const auto& c : cases) EXPECT_EQ(library::server_folder(c.base), c.folder) << c.base;
}

// Valid ids are 24 characters, all hex digits in either case. The cases refuse 23 and 25
// characters, one non-hex letter, and a path-like string, so an id can never climb out of the
// libraries folder.
TEST(ValidId, AcceptsExactlyTwentyFourHexDigits) {
  EXPECT_TRUE(library::valid_id("0123456789ABCDEFabcdef01"));
  EXPECT_FALSE(library::valid_id("0123456789abcdef0123456"));
  EXPECT_FALSE(library::valid_id("0123456789abcdef012345678"));
  EXPECT_FALSE(library::valid_id("0123456789abcdef0123456g"));
  EXPECT_FALSE(library::valid_id("../../../../../../etc/pwd"));
}

// The base URL never answers, so nothing here reaches a network. sign_in installs a session for
// the given owner and then clears the shell's record, so later checks see only what the test
// itself set off.
class LibrariesTest : public ::testing::Test {
 protected:
  LibrariesTest() : fx(quillet::test::unreachable_base_url()) {}
  void sign_in(const std::string& owner) {
    session::set_session(*fx.app, state::Session{"tok", std::nullopt, owner});
    fx.shell.clear();
  }
  AppFixture fx;
  std::string owner = hex_id(0xa1);
};

// Opening is cached per owner and workspace: the same pair gives back the same pointer, and a
// workspace gets a store of its own. The root and owner folders must be 0700 and the database file
// 0600. A workspace library records its workspace id as "media_owner"; the personal library leaves
// it unset.
TEST_F(LibrariesTest, OpensOnceInPrivateFilesAndClaimsTheOwner) {
  auto personal = fx.libraries->open(owner, std::nullopt);
  ASSERT_TRUE(personal) << personal.error().display();
  auto again = fx.libraries->open(owner, std::nullopt);
  EXPECT_EQ(personal->get(), again->get());
  auto ws = fx.libraries->open(owner, hex_id(0xb2));
  ASSERT_TRUE(ws);
  EXPECT_NE(personal->get(), ws->get());
  EXPECT_EQ(fx.libraries->opened(owner).size(), 2u);
  EXPECT_TRUE(fx.libraries->opened(hex_id(5)).empty());

  auto folder = fx.libraries->root() / owner;
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "personal.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fx.libraries->root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ((*personal)->get_sync_state("owner_user_id"), owner);
  EXPECT_EQ((*personal)->get_sync_state("media_owner"), std::nullopt);
  EXPECT_EQ((*ws)->get_sync_state("media_owner"), hex_id(0xb2));
}

// A lock that a failed holder left poisoned ends nothing: the library keeps
// taking writes, and the next open gives a store read afresh from its file.
TEST_F(LibrariesTest, ALibraryLeftPoisonedKeepsWorkingAndIsOpenedAfresh) {
  auto first = *fx.libraries->open(owner, std::nullopt);
  auto note = api::models::Note::from_json(R"({"id":"local-1","text":"x","createdAt":"2026-01-01T00:00:00Z",)"
                                           R"("updatedAt":"2026-01-01T00:00:00Z","activityAt":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(note);
  // Poisoning the search lock by hand plays a holder that failed. The write that follows must
  // still succeed.
  first->search().lock()->poison();
  ASSERT_TRUE(first->poisoned());
  ASSERT_TRUE(first->write_local(*note, "create", false, std::nullopt));
  EXPECT_TRUE(first->get("local-1"));

  // The new store is a different object, not poisoned, and reads "local-1" back from the file.
  // opened(owner) stays at 1, so the poisoned store was replaced in the cache rather than added
  // beside it.
  auto again = fx.libraries->open(owner, std::nullopt);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_NE(again->get(), first.get());
  EXPECT_FALSE((*again)->poisoned());
  EXPECT_TRUE((*again)->get("local-1"));
  EXPECT_EQ(fx.libraries->opened(owner).size(), 1u);
}

// Each pair fails one check: an owner with "..", a workspace with a trailing space, a workspace
// with a path. All give the same "invalid library" error. The root folder must not exist
// afterwards, so the checks run before any folder is made.
TEST_F(LibrariesTest, RefusesIdsThatAreNotIdsAndCreatesNothing) {
  for (auto [o, w] : {std::pair<std::string, std::optional<std::string>>{"../x", std::nullopt},
                      {owner, std::optional<std::string>("personal ")},
                      {owner, std::optional<std::string>("../../etc")}}) {
    auto opened = fx.libraries->open(o, w);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), error::IpcError::internal("invalid library").display());
  }
  EXPECT_FALSE(std::filesystem::exists(fx.libraries->root()));
}

TEST_F(LibrariesTest, ANewOwnerIsWrittenIntoAnOldFile) {
  {
    // A second Libraries over the same folder and base URL writes the same file. The block closes
    // it before the file is opened directly below.
    library::Libraries first(fx.runtime->executor(), fx.dir.path(), fx.state->base_url());
    ASSERT_TRUE(first.open(owner, std::nullopt));
  }
  // The same file met under another key (another run): the owner is rewritten.
  auto path = fx.libraries->root() / owner / "personal.db";
  auto store = store::Store::open(path.string());
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set_sync_state_checked("owner_user_id", hex_id(9)));
  // Releasing the direct handle here lets the next open read the stale claim afresh. That open
  // must then overwrite the claim with its own owner.
  store->reset();
  auto reopened = fx.libraries->open(owner, std::nullopt);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->get_sync_state("owner_user_id"), owner);
}

// The first payload is derived from the note: "deleted" is true because deletedAt is set, "tasks"
// is true although the list is empty, and localRevision 5 is expected as version 1000000005. A
// removal is sent as "purged", a missing workspace as null, and "seq" is 0 in each.
TEST_F(LibrariesTest, NoteChangePayloads) {
  auto note = api::models::Note::from_json(
      R"({"id":"n1","type":"meeting","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z",)"
      R"("activityAt":"2026-01-01T00:00:00Z","deletedAt":"2026-01-02T00:00:00Z","tasks":[],"localRevision":5})");
  ASSERT_TRUE(note) << note.error().display();
  library::tell_changed(*fx.app, hex_id(2), *note);
  library::tell_removed(*fx.app, std::nullopt, "n2");
  library::tell_resync(*fx.app, std::nullopt);
  library::tell_lists(*fx.app, hex_id(2), {"topics"});
  auto sent = fx.shell.events("note-change");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], json::Value::parse(R"({"kind":"change","workspace":")" + hex_id(2) +
                                        R"(","change":{"seq":0,"note":"n1","version":1000000005,)"
                                        R"("noteType":"meeting","deleted":true,"tasks":true}})"));
  EXPECT_EQ(sent[1], json::Value::parse(
                         R"({"kind":"change","workspace":null,"change":{"seq":0,"note":"n2","purged":true}})"));
  EXPECT_EQ(sent[2], json::Value::parse(R"({"kind":"resync","workspace":null})"));
  EXPECT_EQ(sent[3]["lists"], json::Value::parse(R"(["topics"])"));
}

// A missing workspace, "" and "personal" all name the personal library. "personal " with a space
// is refused. The wake left by sign_in is drained first, so each try_take below proves a fresh
// wake.
TEST_F(LibrariesTest, RepairCommandsNeedASessionAndWake) {
  EXPECT_EQ(library::library_status(*fx.app, std::nullopt).error().kind, error::IpcError::Kind::Unauthorized);
  sign_in(owner);
  (void)fx.libraries->wake_signal().try_take();
  for (std::optional<std::string> w : {std::optional<std::string>(), std::optional<std::string>(""),
                                       std::optional<std::string>("personal")}) {
    auto status = library::library_status(*fx.app, w);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["pending"], 0);
  }
  EXPECT_FALSE(library::library_status(*fx.app, "personal "));

  auto store = *fx.libraries->open(owner, std::nullopt);
  auto note = api::models::Note::from_json(R"({"id":"local-1","text":"draft","createdAt":"2026-01-01T00:00:00Z",)"
                                           R"("updatedAt":"2026-01-01T00:00:00Z","activityAt":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(store->write_local(*note, "create", false, std::nullopt));
  auto op = (*store->next_mutation())->operation_id;
  // Rejecting the outbox entry blocks it, which gives retry and discard something to act on.
  ASSERT_TRUE(store->reject_mutation(op, "too big"));

  auto retried = library::library_retry(*fx.app, "personal");
  ASSERT_TRUE(retried);
  EXPECT_EQ((*retried)["blocked"], 0);
  EXPECT_TRUE(fx.libraries->wake_signal().try_take());

  // Nothing rejected: the status as it is, no event, but a wake.
  ASSERT_TRUE(library::library_discard(*fx.app, std::nullopt));
  EXPECT_TRUE(fx.shell.events("note-change").empty());
  EXPECT_TRUE(fx.libraries->wake_signal().try_take());

  // The mutation is rejected again so that discard has one entry to drop. The created note never
  // reached the server, so discarding it purges it locally and sends one "purged" change.
  ASSERT_TRUE(store->reject_mutation(op, "too big"));
  auto discarded = library::library_discard(*fx.app, std::nullopt);
  ASSERT_TRUE(discarded);
  EXPECT_EQ((*discarded)["pending"], 0);
  auto sent = fx.shell.events("note-change");
  ASSERT_EQ(sent.size(), 1u);  // never on the server: it leaves the library
  EXPECT_EQ(sent[0]["change"]["purged"], true);
}

}  // namespace
