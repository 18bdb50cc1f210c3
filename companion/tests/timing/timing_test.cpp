#include "app/timing.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using quillet::timing::Timing;

namespace {

struct Fixture {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> lines;
  Timing make(bool enabled) {
    return Timing(enabled, [this] { return now; }, [this](const std::string& l) { lines.push_back(l); });
  }
};

TEST(Timing, WritesEachLineFormatWhenEnabled) {
  Fixture f;
  Timing t = f.make(true);
  t.launch("start");
  f.now += 1234ms;
  t.launch("tray built");
  t.begin("note-1");
  f.now += 250ms + 999us;  // truncated to whole milliseconds
  t.end("note-1", "ready");
  t.render("popover", "paint 12.5");
  t.phases("note-1", {{"fetch", 3}, {"paint", 40}});
  t.operation("meeting", "warm-window", 17);
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "timing: launch start +0 ms",
                         "timing: launch tray built +1234 ms",
                         "timing: ready note-1 250 ms",
                         "timing: render popover paint 12.5",
                         "timing: phases note-1 fetch 3, paint 40",
                         "timing: operation meeting warm-window 17 ms",
                     }));
}

TEST(Timing, SpansEndOnceAndMeasureFromTheLastBegin) {
  Fixture f;
  Timing t = f.make(true);
  t.end("never", "ready");
  t.begin("w");
  f.now += 100ms;
  t.begin("w");
  f.now += 30ms;
  t.end("w", "revealed");
  t.end("w", "revealed");
  t.phases("w", {});
  EXPECT_EQ(f.lines, std::vector<std::string>{"timing: revealed w 30 ms"});
}

TEST(Timing, WritesNothingWhenDisabledButStillTakesTheZeroPoint) {
  Fixture f;
  Timing t = f.make(false);
  t.launch("start");
  t.begin("w");
  t.end("w", "ready");
  t.render("w", "r");
  t.phases("w", {{"a", 1}});
  t.operation("n", "p", 1);
  EXPECT_TRUE(f.lines.empty());
  EXPECT_FALSE(t.enabled());
}

TEST(Timing, IsEnabledOnlyByExactlyOne) {
  EXPECT_TRUE(quillet::timing::enabled_from("1"));
  for (const char* v : {"true", "01", " 1", "", "1 ", "2"}) EXPECT_FALSE(quillet::timing::enabled_from(v)) << v;
  EXPECT_FALSE(quillet::timing::enabled_from(nullptr));
}

}  // namespace
