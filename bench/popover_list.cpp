// How soon the popover shows its note list after being revealed, with 10,000
// notes in the library. Runs the real program under a private X server and
// session bus against the stand-in server: the library is downloaded once
// through sign-in, then the popover is hidden and revealed from the tray icon
// several times; each reveal's page writes the timing line
// "timing: render popover list N ms M notes", and the median N is printed.
//   build/dev/bench/popover_list [reveals]   (default 11)
// Aim: at most 100 ms.
#include "load_average.h"
#include "support/client.h"
#include "support/status_watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using quillet::bench::load_average;

namespace {

constexpr int kNotes = 10'000;

Json library_notes() {
  Json notes = Json::array();
  const char* tags[] = {"work", "home", "ideas", "reading"};
  for (int i = 0; i < kNotes; ++i) {
    // Spread over a year, newest last, so that the list's order is by activity.
    const std::string stamp = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    notes.push_back({{"title", fmt::format("Note {:05}", i)},
                     {"text", fmt::format("Meeting notes number {} about the plan for week {}", i, i % 52)},
                     {"tags", {tags[i % 4]}},
                     {"createdAt", stamp},
                     {"updatedAt", stamp},
                     {"activityAt", stamp}});
  }
  return notes;
}

// The "list N ms" figures of every timing line of the popover so far.
std::vector<int> list_timings(e2e::WebDriver& driver) {
  static const std::regex line("timing: render popover list ([0-9]+) ms ([0-9]+) notes");
  std::vector<int> out;
  std::smatch m;
  for (const auto& l : driver.log())
    if (std::regex_search(l, m, line)) out.push_back(std::stoi(m[1]));
  return out;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "popover_list: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int reveals = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  e2e::ProgramRun run(std::map<std::string, std::string>{{"QUILLET_COMPANION_TIMING", "1"}});
  auto& driver = run.driver;
  e2e::StatusWatcher watcher;  // the tray icon registers here, and is clicked from here
  if (!watcher.ready()) return fail("no status watcher");
  const std::string email = "bench@example.com";
  run.server.call("POST", "/__control/notes", Json{{"email", email}, {"notes", library_notes()}}.dump());
  if (!run.start()) return fail("the program did not start: " + driver.last_error());
  if (!e2e::sign_in(driver, run.server, email)) return fail("sign-in failed");
  const std::string downloaded = fmt::format(
      "(async () => {{ const s = await window.__QUILLET__.invoke('library_status', {{}}); "
      "const v = typeof s === 'string' ? JSON.parse(s) : s; return v && v.complete && v.downloaded >= {}; }})()",
      kNotes);
  auto library_ready = [&] {
    return driver.run_async("(" + downloaded + ").then(done, () => done(false));") == Json(true);
  };
  if (!e2e::WebDriver::eventually(library_ready, 180s)) return fail("the library did not download");
  if (!e2e::spin_until([&] { return !watcher.items().empty(); }, 20s)) return fail("no tray icon");
  const std::string item = watcher.items().back();

  std::vector<int> figures;
  for (int i = 0; i < reveals; ++i) {
    driver.run_async("window.__QUILLET__.invoke('popover_hide', {}).then(() => done(true), () => done(false));");
    e2e::spin_until([] { return !e2e::window_viewable("Quillet"); }, 5s);
    const std::size_t before = list_timings(driver).size();
    auto reply = watcher.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                              g_variant_new("(ii)", 100, 5));
    if (!reply) return fail("the tray icon did not answer");
    g_variant_unref(*reply);
    if (!e2e::spin_until([&] { return list_timings(driver).size() > before; }, 20s))
      return fail("no timing line after a reveal");
    figures.push_back(list_timings(driver).back());
  }
  // The list's own query, asked from the page as the list asks it: how much
  // of a reveal is the library's answer.
  const Json query = driver.run_async(
      "(async () => { const times = []; for (let i = 0; i < 11; ++i) { const t = performance.now(); "
      "await window.__QUILLET__.invoke('local_api', {workspace: '', method: 'GET', "
      "path: '/api/notes?limit=50&preview=true', offline: false}); times.push(performance.now() - t); } "
      "times.sort((a, b) => a - b); return Math.round(times[5]); })().then(done, (e) => done(String(e)));");

  // Two frames of the shown popover, as the page waits for them after
  // setting its list: what painting costs on this machine now.
  const Json frames = driver.run_async(
      "(async () => { const times = []; for (let i = 0; i < 11; ++i) { const t = performance.now(); "
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); "
      "times.push(performance.now() - t); } "
      "times.sort((a, b) => a - b); return Math.round(times[5]); })().then(done, (e) => done(String(e)));");

  // The first reveal also warms the page's code paths: reported apart.
  const int first = figures.front();
  std::vector<int> rest(figures.begin() + (figures.size() > 1 ? 1 : 0), figures.end());
  std::sort(rest.begin(), rest.end());
  std::printf("popover list after reveal, %d notes in the library, %d reveals (load average %s):\n", kNotes, reveals,
              load_average().c_str());
  std::printf("  first reveal: %d ms\n", first);
  std::printf("  median of the others: %d ms (min %d, max %d)\n", rest[rest.size() / 2], rest.front(), rest.back());
  std::printf("  the list's query alone (local_api, 50 notes with previews): median %s ms\n", query.dump().c_str());
  std::printf("  two frames of the shown popover: median %s ms\n", frames.dump().c_str());
  std::printf("  aim: at most 100 ms\n");
  return 0;
}
