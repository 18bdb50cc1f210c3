// The real program's windows under a window manager: new note windows open
// centred on the pointer's monitor and cascade, the settings, compose and
// topic windows open whole inside the work area, the popover lists the open
// windows by their pages' titles, most recently focused first, a pinned
// window closed by the user reopens at its frame still pinned, and the last
// ten closed windows stay reopenable. On two monitors, new notes open on the
// one under the pointer.
#include "support/client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using e2e::page_until;
using e2e::page_value;

namespace {

const std::string kEmail = "grace@example.com";
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The mapped window whose title begins with `title`, or "".
std::string window_titled(const std::string& title) {
  std::istringstream ids(shell("xdotool search --onlyvisible --name '^" + title + "'"));
  std::string id;
  std::getline(ids, id);
  return id;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window's frame as the window manager drew it (title bar and borders
// included) on the root window.
Geometry geometry(const std::string& id) {
  Geometry g;
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = shell("xprop -id " + id + " _NET_FRAME_EXTENTS");
  if (auto eq = extents.find('='); eq != std::string::npos)
    std::sscanf(extents.c_str() + eq + 1, "%d, %d, %d, %d", &left, &right, &top, &bottom);
  std::istringstream lines(shell("xwininfo -id " + id));
  for (std::string line; std::getline(lines, line);) {
    auto value = [&](const char* key) {
      const auto at = line.find(key);
      return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + std::strlen(key));
    };
    if (int v = value("Absolute upper-left X:"); v >= 0) g.x = v;
    if (int v = value("Absolute upper-left Y:"); v >= 0) g.y = v;
    if (int v = value("Width:"); v >= 0) g.width = v;
    if (int v = value("Height:"); v >= 0) g.height = v;
  }
  return {g.x - left, g.y - top, g.width + left + right, g.height + top + bottom};
}

bool whole_on_one_screen(const Geometry& g) {
  const int left = (g.x / kScreenWidth) * kScreenWidth;
  return g.x >= left && g.x + g.width <= left + kScreenWidth && g.y >= 0 && g.y + g.height <= kScreenHeight;
}

// Runs a command of the program from the current page; its answer.
Json invoke(e2e::WebDriver& driver, const std::string& command, const Json& args = Json::object()) {
  return driver.run_async("window.__QUILLET__.invoke(" + Json(command).dump() + ", " + args.dump() +
                          ").then((v) => done(v ?? null), (e) => done({error: String(e)}));");
}

std::vector<std::string> listed(e2e::WebDriver& driver) {
  std::vector<std::string> out;
  const Json rows = invoke(driver, "open_windows");
  if (rows.is_array())
    for (const Json& row : rows) out.push_back(row.value("kind", "") + ":" + row.value("title", ""));
  return out;
}

std::string note_id(quillet::testing::TestServer& server, const std::string& title) {
  return e2e::server_note(server.library({{"email", kEmail}}), title).value("id", "");
}

// Opens the note titled `title` in a window of its own; the window's X id, or
// "" when it did not show.
std::string open_note(e2e::ProgramRun& run, const std::string& title) {
  EXPECT_EQ(invoke(run.driver, "open_note_window", {{"id", note_id(run.server, title)}, {"workspace", ""}}), nullptr);
  std::string id;
  EXPECT_TRUE(e2e::WebDriver::eventually([&] { return !(id = window_titled(title)).empty(); }, 20s)) << title;
  return id;
}

}  // namespace

TEST(ClientPresence, WindowsOpenWholeCascadeAreListedAndReopenAtTheirFrames) {
  std::filesystem::create_directories("screenshots/presence");
  e2e::ProgramRun run;
  auto& driver = run.driver;
  Json notes = Json::array();
  for (int i = 1; i <= 12; ++i) {
    char title[16];
    std::snprintf(title, sizeof title, "Memo %02d", i);
    notes.push_back({{"title", title}, {"text", "body"}});
  }
  e2e::seed_notes(run.server, kEmail, notes);
  ASSERT_TRUE(run.session.start_window_manager());
  ASSERT_TRUE(run.start()) << driver.last_error();
  ASSERT_TRUE(e2e::sign_in(driver, run.server, kEmail));
  ASSERT_TRUE(page_until(driver, "document.querySelectorAll('.row').length === 12", 40s)) << e2e::page_text(driver);

  auto open_note = [&](const std::string& title) { return ::open_note(run, title); };

  // The first note opens centred on the pointer's monitor, the next one 24 right of it.
  shell("xdotool mousemove 640 400");
  const std::string first = open_note("Memo 01");
  const std::string second = open_note("Memo 02");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const Geometry g1 = geometry(first), g2 = geometry(second);
  // Centred for the size it opened at (680 wide, before its page fitted it);
  // too tall to go 24 lower there, the second one keeps its bottom on the screen.
  EXPECT_NEAR(g1.x, (kScreenWidth - 680) / 2, 2) << g1.x;
  EXPECT_EQ(g2.x - g1.x, 24);
  EXPECT_GE(g2.y, g1.y);
  EXPECT_TRUE(whole_on_one_screen(g1)) << g1.x << "," << g1.y << " " << g1.width << "x" << g1.height;

  // Settings, compose and a topic window open whole inside the work area.
  EXPECT_EQ(invoke(driver, "open_settings_window"), nullptr);
  EXPECT_EQ(invoke(driver, "open_compose_window", {{"workspace", ""}}), nullptr);
  EXPECT_EQ(invoke(driver, "open_topic_window", {{"title", "Planning"}, {"workspace", ""}}), nullptr);
  for (const char* title : {"Settings", "New Note", "Planning"}) {
    std::string id;
    ASSERT_TRUE(e2e::WebDriver::eventually([&] { return !(id = window_titled(title)).empty(); }, 20s)) << title;
    EXPECT_TRUE(e2e::WebDriver::eventually([&] { return whole_on_one_screen(geometry(id)); }, 5s)) << title;
  }
  EXPECT_TRUE(e2e::save_screen("screenshots/presence/settings-compose-topic-whole.png"));

  // Most recent focus first, titles from the pages; never the popover, the
  // settings window or the spares.
  shell("xdotool windowactivate --sync " + second);
  shell("xdotool windowactivate --sync " + first);
  EXPECT_TRUE(e2e::WebDriver::eventually([&] {
    auto rows = listed(driver);
    return rows.size() == 4 && rows[0] == "note:Memo 01" && rows[1] == "note:Memo 02";
  }, 10s)) << ::testing::PrintToString(listed(driver));
  for (const std::string& row : listed(driver)) EXPECT_TRUE(row.starts_with("note:") || row.starts_with("compose:") ||
                                                            row.starts_with("topic:")) << row;
  ASSERT_TRUE(run.show_popover());
  EXPECT_TRUE(page_until(driver, "document.querySelectorAll('.open-windows .chip').length === 4", 10s));
  EXPECT_TRUE(e2e::save_screen("screenshots/presence/open-windows.png"));

  // A pinned note closed by the user reopens at its frame, still pinned.
  ASSERT_TRUE(e2e::switch_to_window(driver, "note.html", "document.title.startsWith('Memo 01')").size() > 0);
  EXPECT_EQ(invoke(driver, "window_pin", {{"pinned", true}}), true);
  ASSERT_TRUE(e2e::switch_to_page(driver, "popover.html"));
  shell("xdotool windowsize --sync " + first + " 600 500 windowmove --sync " + first + " 200 60");
  const Geometry before = geometry(first);
  ASSERT_TRUE(e2e::ask_window_manager_to_close(std::stoul(first)));
  ASSERT_TRUE(e2e::WebDriver::eventually([&] { return window_titled("Memo 01").empty(); }, 10s));
  EXPECT_EQ(invoke(driver, "reopen_closed_window"), nullptr);
  std::string reopened;
  ASSERT_TRUE(e2e::WebDriver::eventually([&] { return !(reopened = window_titled("Memo 01")).empty(); }, 20s));
  EXPECT_TRUE(e2e::WebDriver::eventually([&] {
    const Geometry after = geometry(reopened);
    return after.x == before.x && after.y == before.y && after.width == before.width && after.height == before.height;
  }, 5s)) << before.x << "," << before.y << " " << before.width << " -> " << geometry(reopened).x << ","
           << geometry(reopened).y << " " << geometry(reopened).width;
  const std::string state = shell("xprop -id " + reopened + " _NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;

  // Eleven closed notes: the ten most recent reopen, the oldest does not.
  std::vector<std::string> eleven{"Memo 01", "Memo 02"};
  for (int i = 3; i <= 11; ++i) {
    char title[16];
    std::snprintf(title, sizeof title, "Memo %02d", i);
    eleven.push_back(title);
    open_note(title);
  }
  for (const std::string& title : eleven) {
    std::string id;
    ASSERT_TRUE(e2e::WebDriver::eventually([&] { return !(id = window_titled(title)).empty(); }, 10s)) << title;
    ASSERT_TRUE(e2e::ask_window_manager_to_close(std::stoul(id)));
    ASSERT_TRUE(e2e::WebDriver::eventually([&] { return window_titled(title).empty(); }, 10s)) << title;
  }
  for (int i = 0; i < 11; ++i) EXPECT_EQ(invoke(driver, "reopen_closed_window"), nullptr);
  for (std::size_t i = 1; i < eleven.size(); ++i)
    EXPECT_TRUE(e2e::WebDriver::eventually([&] { return !window_titled(eleven[i]).empty(); }, 20s)) << eleven[i];
  EXPECT_TRUE(window_titled("Memo 01").empty());
}

TEST(ClientPresence, NewNotesOpenOnTheMonitorUnderThePointer) {
  std::filesystem::create_directories("screenshots/presence");
  e2e::ProgramRun run({}, e2e::Screens::two_side_by_side);
  e2e::seed_notes(run.server, kEmail,
                  Json::array({{{"title", "East 1"}, {"text", "body"}},
                               {{"title", "East 2"}, {"text", "body"}},
                               {{"title", "West 1"}, {"text", "body"}}}));
  ASSERT_TRUE(run.session.ready()) << "no X server with two monitors";
  ASSERT_TRUE(run.session.start_window_manager());
  ASSERT_TRUE(run.start()) << run.driver.last_error();
  ASSERT_TRUE(e2e::sign_in(run.driver, run.server, kEmail));
  ASSERT_TRUE(page_until(run.driver, "document.querySelectorAll('.row').length === 3", 40s))
      << e2e::page_text(run.driver);

  constexpr int kWidth = e2e::kSideBySideWidth, kHeight = e2e::kSideBySideHeight;
  auto on_monitor = [&](const Geometry& g, int left) {
    return g.x >= left && g.x + g.width <= left + kWidth && g.y >= 0 && g.y + g.height <= kHeight;
  };
  auto describe = [](const Geometry& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height);
  };

  // Pointer on the right monitor: the first note opens centred there (for the
  // 680 wide it opens at), the next one cascades from it on the same monitor.
  shell("xdotool mousemove " + std::to_string(kWidth + kWidth / 2) + " 400");
  const std::string east1 = open_note(run, "East 1");
  const std::string east2 = open_note(run, "East 2");
  ASSERT_FALSE(east1.empty());
  ASSERT_FALSE(east2.empty());
  const Geometry e1 = geometry(east1), e2 = geometry(east2);
  EXPECT_NEAR(e1.x, kWidth + (kWidth - 680) / 2, 2) << describe(e1);
  EXPECT_TRUE(on_monitor(e1, kWidth)) << describe(e1);
  EXPECT_EQ(e2.x - e1.x, 24);
  EXPECT_TRUE(on_monitor(e2, kWidth)) << describe(e2);
  EXPECT_TRUE(e2e::save_screen("screenshots/presence/two-monitors-pointer-right.png"));

  // Pointer on the left monitor: the front note lies on the other one, so the
  // next note opens centred on the left monitor rather than cascading.
  shell("xdotool mousemove " + std::to_string(kWidth / 2) + " 400");
  const std::string west1 = open_note(run, "West 1");
  ASSERT_FALSE(west1.empty());
  const Geometry w1 = geometry(west1);
  EXPECT_NEAR(w1.x, (kWidth - 680) / 2, 2) << describe(w1);
  EXPECT_TRUE(on_monitor(w1, 0)) << describe(w1);
  EXPECT_TRUE(e2e::save_screen("screenshots/presence/two-monitors-pointer-left.png"));
}
