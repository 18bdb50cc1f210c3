// The call tap's pure parts: the call table, who is taken for which application,
// which tap's audio is "them", and the output route's rule.

#include <limits>

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include "QuilletRecorder/call_audio_source.h"
#include "QuilletRecorder/output_route.h"

namespace quillet::recorder {
namespace {

using nlohmann::json;

TEST(CallAppsTest, ReadsOnlyAListOfListsOfTexts) {
  EXPECT_TRUE(CallApps::from_command(json()).apps.empty());
  EXPECT_TRUE(CallApps::from_command(json("zoom")).apps.empty());
  EXPECT_TRUE(CallApps::from_command(json::parse(R"([["zoom","Zoom"],["x",1]])")).apps.empty());
  CallApps table = CallApps::from_command(
      json::parse(R"([["us.zoom","Zoom"],["a","b","c"],["kontur.talk","Talk"],["zoom","Zoom","whole"]])"));
  ASSERT_EQ(table.apps.size(), 3u);  // a three-text entry without "whole" is skipped
  EXPECT_EQ(table.name_of("us.zoom.xos"), "Zoom");
  EXPECT_EQ(table.name_of("kontur.talk"), "Talk");  // an exact id is its own prefix
  EXPECT_EQ(table.name_of("us.zoo"), "");
  // An executable's row matches only the whole name.
  EXPECT_EQ(table.name_of("zoom"), "Zoom");
  EXPECT_EQ(table.name_of("zoomify"), "");
  EXPECT_EQ(table.name_of("a"), "");
}

TEST(CallAppsTest, FindsCallApplicationsThatRecordAndAllTheirProcesses) {
  CallApps table{{{"kontur.talk", "Talk"}, {"us.zoom", "Zoom"}}};
  std::vector<AudioProcess> processes = {
      {1, 0, "kontur.talk", true, false},
      {2, 0, "kontur.talk", false, true},   // its player, not recording
      {3, 0, "us.zoom.xos", false, true},   // Zoom only plays: not in a call
      {4, 0, "app.quillet.companion", true, false},
      {5, 0, "firefox", true, true},
  };
  EXPECT_EQ(table.in_call(processes), (std::set<std::string>{"Talk"}));
  EXPECT_EQ(table.processes_of({"Talk"}, processes), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(table.processes_of({"Talk", "Zoom"}, processes), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(AudioIdentityTest, TrustsThePortalThenTheClaimUnlessTheExecutableSaysOtherwise) {
  CallApps table{{{"kontur.talk", "Talk"}, {"us.zoom", "Zoom"}}};
  CallNameOf call_name = [&](const std::string& bundle) { return table.name_of(bundle); };
  struct Case {
    const char* name;
    ClientFacts facts;
    std::string expected;
  };
  const Case cases[] = {
      {"portal first", {"org.example.Talk", "kontur.talk", "talk", "talk"}, "org.example.Talk"},
      {"application id", {"", "org.gnome.Music", "music", "music"}, "org.gnome.Music"},
      {"executable", {"", "", "firefox-esr", "firefox"}, "firefox-esr"},
      {"binary last", {"", "", "", "pw-cat"}, "pw-cat"},
      {"a claimed call app whose executable differs", {"", "kontur.talk", "pacat", "paplay"}, "pacat"},
      {"a claimed call app whose executable agrees", {"", "kontur.talk", "kontur.talk-bin", ""}, "kontur.talk"},
      {"a claimed call app with no readable executable", {"", "us.zoom.xos", "", "zoom"}, "us.zoom.xos"},
      {"nothing at all", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity_of(c.facts, call_name), c.expected) << c.name;
  }
  // Without a call table the claim stands.
  EXPECT_EQ(identity_of({"", "kontur.talk", "pacat", ""}), "kontur.talk");
}

TEST(CallRouterTest, FallsBackAfterTenSecondsOfPlaybackTheCallTapDidNotHear) {
  CallRouter router;
  // Before the everything tap's identity is known nothing is "them".
  EXPECT_FALSE(router.route(1, 0.1f, 0.02).deliver);
  router.set_everything(1);
  EXPECT_TRUE(router.route(1, 0.1f, 0.02).deliver);
  router.set_call(2);
  EXPECT_FALSE(router.route(1, 0.1f, 0.02).deliver);
  EXPECT_TRUE(router.route(2, 0.0f, 0.02).deliver);

  // 9.5 s more of loud playback, quiet playback (which neither adds nor resets), then one
  // loud buffer of the call: the count starts again.
  for (int i = 0; i < 95; ++i) router.route(1, 0.1f, 0.1);
  for (int i = 0; i < 100; ++i) router.route(1, CallRouter::kLoud, 0.1);  // exactly 0.003 is quiet
  EXPECT_NEAR(router.played_unheard(), 9.52, 1e-9);  // with the 20 ms above
  router.route(2, 0.01f, 0.02);
  EXPECT_EQ(router.played_unheard(), 0);

  for (int i = 0; i < 39; ++i) EXPECT_FALSE(router.route(1, 0.1f, 0.25).fell_back);
  CallRouter::Decision last = router.route(1, 0.1f, 0.25);  // 10 s exactly
  EXPECT_TRUE(last.fell_back);
  EXPECT_TRUE(last.deliver);  // the buffer that triggered it is itself "them"
  EXPECT_FALSE(router.route(2, 0.5f, 0.02).deliver);
  EXPECT_TRUE(router.fell_back());
}

TEST(OutputRouteTest, CountsHeadphonesAndHeadsetsAsPrivate) {
  struct Case {
    SinkTraits sink;
    bool expected;
  };
  const Case cases[] = {
      {{"pci", "internal", PA_DEVICE_PORT_TYPE_SPEAKER, "analog-output-speaker"}, false},
      {{"pci", "internal", PA_DEVICE_PORT_TYPE_HEADPHONES, "analog-output-headphones"}, true},
      {{"pci", "", 0, "analog-output-headphones"}, true},
      {{"bluetooth", "speaker", 0, "speaker-output"}, false},
      {{"bluetooth", "headset", 0, "headset-output"}, true},
      {{"bluetooth", "", 0, "headset-head-unit"}, true},
      {{"usb", "headset", 0, "analog-output"}, true},
      {{"usb", "", PA_DEVICE_PORT_TYPE_LINE, "analog-output"}, false},
      {{"", "", 0, ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_private_route(c.sink), c.expected) << c.sink.bus << " " << c.sink.form_factor << " " << c.sink.port_name;
  }
}

TEST(OutputRouteTest, MarksEchoFreeOnlyWhenPrivateSinceMoreThanASecondBefore) {
  int64_t now = 5000;
  bool headphones = false;
  auto route = OutputRoute::create([&] { return now; }, [&] { return headphones; });
  route->check();  // aloud at 5000
  EXPECT_EQ(route->echo_free_annotation(9000), json::object());
  headphones = true;
  now = 6000;
  route->check();
  EXPECT_EQ(route->read().aloud_at, 5000);
  EXPECT_EQ(route->echo_free_annotation(6000), json::object());  // exactly 1000 ms after
  EXPECT_EQ(route->echo_free_annotation(6001), (json{{"echoFree", true}}));

  // Private from the start: never aloud.
  auto quiet = OutputRoute::create([&] { return now; }, [] { return true; });
  quiet->check();
  EXPECT_EQ(quiet->read().aloud_at, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(quiet->echo_free_annotation(0), (json{{"echoFree", true}}));
}

}  // namespace
}  // namespace quillet::recorder
