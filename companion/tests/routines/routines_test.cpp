/*
 * Unit tests for small helpers used across the app: level payloads, query-value encoding, shortcut
 * views, capsule placement across monitors, call-app name lookup, prefetch candidates and the
 * upload-pending check. Each test builds its input in memory and compares exact outputs. The
 * expected strings and numbers therefore fix the formatting as well as the logic. No test shares
 * state with another.
 */
#include "awareness/call_lists.h"
#include "calls/call_apps.h"
#include "media/prefetch.h"
#include "windows/monitors.h"
#include "pages/address.h"
#include "recording/levels.h"
#include "shortcuts/shortcuts.h"
#include "recording/upload_pending.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet {
namespace {

// Finite levels pass through as numbers, and tiny ones keep the exponent form that dump prints
// (1e-07). NaN and infinity both become JSON null rather than reaching the text.
TEST(WriteLevels, BothMembersAndNullForNonFinite) {
  EXPECT_EQ(recorder::write_levels(0.25, 0).dump(), R"({"me":0.25,"them":0})");
  EXPECT_EQ(recorder::write_levels(0.1, 1e-7).dump(), R"({"me":0.1,"them":1e-07})");
  EXPECT_EQ(recorder::write_levels(std::nan(""), std::numeric_limits<double>::infinity()).dump(), R"({"me":null,"them":null})");
}

TEST(EncodeQueryValue, UnreservedBytesStay) {
  // The space becomes %20 and the slash %2F. Each of the two UTF-8 bytes of é is percent-encoded
  // in uppercase hex.
  EXPECT_EQ(windows::encode_query_value("a b/é"), "a%20b%2F%C3%A9");
  // Letters, digits and -._~ stay as they are. The plus sign is encoded as %2B, so it cannot be
  // read back as a space.
  EXPECT_EQ(windows::encode_query_value("AZaz09-._~+"), "AZaz09-._~%2B");
}

TEST(BindingViews, RegisteredUnlessTheBindingsHotkeyIsNot) {
  // "c" repeats the hotkey of "a": only "c" is left unregistered.
  std::vector<shortcuts::Binding> bindings(3);
  bindings[0].id = "a";
  bindings[0].hotkey = "Ctrl+1";
  bindings[1].id = "b";
  bindings[1].hotkey = "bogus";
  bindings[2].id = "c";
  bindings[2].hotkey = "Ctrl+1";
  // The second argument names ids to report as unregistered. The views keep the input order, so
  // views[i] describes bindings[i].
  auto views = shortcuts::binding_views(bindings, {"b", "c"});
  ASSERT_EQ(views.size(), 3u);
  EXPECT_TRUE(views[0].registered);
  EXPECT_FALSE(views[1].registered);
  EXPECT_FALSE(views[2].registered);
  EXPECT_EQ(views[1].binding.id, "b");
}

TEST(Monitors, CapsuleGoesToTheNearestWorkArea) {
  Monitor left{0, 0, 3840, 2160, 0, 50, 3840, 2110, 2};  // 1920 x 1055 logical work area from y 25
  Monitor right{3840, 0, 1920, 1080, 3840, 0, 1920, 1080, 1};
  std::vector<Monitor> monitors{left, right};
  // The candidate is 270 to the left of the point, clamped into the monitor's logical work area.
  // On the left monitor, 4500 - 270 lies past its 1920-wide area, so x stops at 1920 - 270.
  auto first = pill::candidate(left, 4500, 300);
  EXPECT_EQ(first.x, 1920 - 270);
  // On the right monitor, 4230,300 fits unclamped. That candidate has distance 0 and is chosen
  // over the clamped one.
  auto chosen = pill::nearest_monitor(monitors, 4500, 300, first);
  EXPECT_EQ(chosen.x, 4500 - 270);
  EXPECT_EQ(chosen.y, 300);
  EXPECT_EQ(chosen.distance, 0);
  // When the area is smaller than the capsule, clamping pins it to the area's origin (0, 25). It
  // does not place it at the negative y asked for.
  auto clamped = pill::clamp(100, -40, Area{0, 25, 200, 40});  // smaller than the capsule
  EXPECT_EQ(clamped.x, 0);
  EXPECT_EQ(clamped.y, 25);
  // Equal distances: the earlier monitor stays.
  auto tie = pill::nearest_monitor({right, right}, 4500, 300, pill::candidate(right, 4500, 300));
  EXPECT_EQ(tie.distance, 0);

  // Logical values are physical ones divided by the scale: 3840 / 2 = 1920 wide, and a work-area
  // top of 50 / 2 = 25. The scale itself is kept.
  auto logical = popover::logical_monitors({left});
  ASSERT_EQ(logical.size(), 1u);
  EXPECT_EQ(logical[0].width, 1920);
  EXPECT_EQ(logical[0].work_y, 25);
  EXPECT_EQ(logical[0].scale, 2);
}

TEST(CallLists, InputAppsAndNewOffers) {
  // Only string elements are kept, in their order. Numbers and nulls are skipped.
  EXPECT_EQ(calls::input_apps(json::Value::parse(R"(["Zoom",1,null,"Teams"])")), (std::vector<std::string>{"Zoom", "Teams"}));
  // A JSON value that is not an array gives no apps at all.
  EXPECT_TRUE(calls::input_apps(json::Value::parse(R"({"a":"b"})")).empty());
  std::map<std::string, int> holding{{"Zoom", 1}, {"Meet", 2}, {"Teams", 3}};
  // The result holds the held names missing from the second set, in the map's sorted key order.
  // Meet is left out, which leaves Teams then Zoom.
  EXPECT_EQ(calls::new_offers(holding, {"Meet"}), (std::vector<std::string>{"Teams", "Zoom"}));
}

TEST(CallLists, CallNamesMergeAndSortTheKnownApplications) {
  // Two identifiers of one application give one name; a bare "us.zoom" lacks the
  // table's "us.zoom." prefix; the Cyrillic name sorts after the Latin ones by bytes.
  EXPECT_EQ(calls::call_names({"kontur.talk.desktop", "com.apple.FaceTime", "us.zoom", "com.apple.avconferenced",
                               "us.zoom.xos", "org.example.editor", ""}),
            (std::set<std::string>{"FaceTime", "Zoom", "Контур.Толк"}));
  EXPECT_EQ(calls::call_name("com.skype.skype"), "Skype");
  // A bare "com.skype" is not enough. The identifier must continue past it, as "com.skype.skype"
  // does, to be recognized.
  EXPECT_EQ(calls::call_name("com.skype"), std::nullopt);
}

TEST(CallLists, LinuxIdentitiesFollowTheTableHeadAndExecutablesMatchWhole) {
  // The 23 rows of the original table lead, in their order.
  EXPECT_EQ(calls::kCallApps[0].id, "us.zoom.");
  EXPECT_EQ(calls::kCallApps[22].id, "com.apple.WebKit.GPU");
  // Each of the first 23 rows matches by prefix. Rows after them may use another Match kind.
  for (std::size_t i = 0; i < 23; ++i) EXPECT_EQ(calls::kCallApps[i].match, calls::Match::Prefix) << i;
  struct Case {
    const char* identity;
    std::optional<std::string_view> name;
  };
  // Executable names must match whole and with the same case: "zoomify", "slacker", "firefoxy" and
  // "ZOOM" get no name. Reverse-domain ids such as "org.mozilla.firefox" still map to their app.
  const Case cases[] = {
      {"us.zoom.Zoom", "Zoom"},         {"zoom", "Zoom"},          {"zoomify", std::nullopt},
      {"com.slack.Slack", "Slack"},     {"slack", "Slack"},        {"slacker", std::nullopt},
      {"com.discordapp.Discord", "Discord"}, {"discord", "Discord"},
      {"teams-for-linux", "Teams"},     {"com.github.IsmaelMartinez.teams_for_linux", "Teams"},
      {"skypeforlinux", "Skype"},       {"com.skype.Client", "Skype"},
      {"telegram-desktop", "Telegram"}, {"org.telegram.desktop", "Telegram"},
      {"firefox", "Firefox"},           {"firefox-esr", "Firefox"}, {"org.mozilla.firefox", "Firefox"},
      {"firefoxy", std::nullopt},       {"google-chrome", "Chrome"}, {"com.google.Chrome", "Chrome"},
      {"chromium", "Chrome"},           {"org.chromium.Chromium", "Chrome"},
      {"microsoft-edge", "Edge"},       {"com.microsoft.Edge", "Edge"},
      {"brave-browser", "Brave"},       {"com.brave.Browser", "Brave"}, {"opera", "Opera"},
      {"webex", "Webex"},               {"ZOOM", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(calls::call_name(c.identity), c.name) << c.identity;
  // Every name of a Linux row is one of the original table's display names.
  for (const auto& row : calls::kCallApps) {
    bool in_head = false;
    for (std::size_t i = 0; i < 23; ++i) in_head = in_head || calls::kCallApps[i].name == row.name;
    EXPECT_TRUE(in_head) << row.id;
  }
}

TEST(PrefetchCandidates, LiveNotesInCacheOrder) {
  store::NoteMap cache;
  for (const char* id : {"a", "trashed", "b"}) {
    api::models::Note note;
    note.id = id;
    // A set deleted_at marks the note as trashed, and prefetch must skip it.
    if (note.id == "trashed") note.deleted_at = base::DateTime::from_unix(1'700'000'000);
    cache.emplace(id, std::make_shared<const api::models::Note>(std::move(note)));
  }
  // The expected order comes from iterating the cache itself. The test then relies only on
  // prefetch_candidates keeping the NoteMap's order, not on what that order is.
  std::vector<std::string> expected;
  for (const auto& [id, note] : cache) {
    if (id != "trashed") expected.push_back(id);
  }
  std::vector<std::string> ids;
  for (const auto& note : media::prefetch_candidates(cache)) ids.push_back(note->id);
  EXPECT_EQ(ids, expected);
  // An empty cache gives no candidates.
  EXPECT_TRUE(media::prefetch_candidates({}).empty());
}

TEST(UploadPending, RecordingUnfinishedOrRecentlyFinished) {
  const auto now = base::DateTime::from_unix(1'700'000'000);
  // ended_ago is in seconds before now, and a negative value puts the end in the future. With
  // nullopt, ended_at stays unset.
  auto record = [&](std::optional<int64_t> ended_ago, bool finished, bool uploaded = false, bool gone = false) {
    meeting::Record r;
    if (ended_ago) r.ended_at = base::DateTime::from_unix(1'700'000'000 - *ended_ago).to_rfc3339().value();
    r.finished = finished;
    r.uploaded = uploaded;
    r.note_gone = gone;
    return r;
  };
  // Unfinished records are pending. Finished ones are pending only while their end is under 900
  // seconds old (899 yes, 900 no). Being uploaded, having the note gone, or lacking an end time
  // rules a finished record out.
  struct Case {
    meeting::Record record;
    bool pending;
  } cases[] = {
      {record(std::nullopt, false), true},  // still recording
      {record(60, false), true},
      {record(899, true), true},
      {record(900, true), false},
      {record(-60, true), true},  // an end in the future counts as recent
      {record(60, true, true), false},
      {record(60, true, false, true), false},
      {record(std::nullopt, true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::upload_pending({c.record}, now), c.pending);
  // An empty list of records is never pending.
  EXPECT_FALSE(updates::upload_pending({}, now));
}

}  // namespace
}  // namespace quillet
