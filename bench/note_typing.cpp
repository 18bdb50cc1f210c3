// How long a keystroke takes in a note window, for a small note and for a
// 290 KB one. Runs the real program under a private X server and session bus
// against the stand-in server, signs in, opens each note in its window and
// types into the middle of its text as the browser does for a key press (an
// inserted character and its input event), waiting each time for the frame
// after it: the figure is the time from the key to the end of that frame, while
// autosave, the library and the search index do their work as they do for a
// user. Between keys the typist pauses a little, as people do.
//   build/dev/bench/note_typing [keys]   (default 40)
// Aim: at most 16 ms (one frame) at the median in the large note.
#include "load_average.h"
#include "support/client.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using quillet::bench::load_average;

namespace {

constexpr std::size_t kLargeBytes = 290 * 1024;

// Meeting minutes, line after line, until the text has `bytes` bytes.
std::string minutes(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line)
    text += fmt::format("{:05} Discussed the plan for week {} with the team; next steps are owned by person {}.\n",
                        line, line % 52, line % 17);
  text.resize(bytes);
  return text;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "note_typing: %s\n", why.c_str());
  return 1;
}

// Types `keys` characters into the middle of the open note's text, one at a
// time, and answers each key's time to the end of its next frame (ms), sorted.
Json type_keys(e2e::WebDriver& driver, int keys) {
  return driver.run_async(fmt::format(
      "(async () => {{ const area = document.querySelector('.note-text'); area.focus(); "
      "const line = area.children[Math.floor((area.children.length - 1) / 2)].firstChild; "
      "const caret = document.createRange(); caret.setStart(line, line.nodeType === 3 ? Math.min(3, line.length) : 0); "
      "caret.collapse(true); "
      "getSelection().removeAllRanges(); getSelection().addRange(caret); "
      "const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); "
      "const pause = () => new Promise((r) => setTimeout(r, 60)); "
      "const times = []; "
      "for (let i = 0; i < {}; ++i) {{ await pause(); const t = performance.now(); "
      "document.execCommand('insertText', false, 'abcdefghij'[i % 10]); await frame(); "
      "times.push(performance.now() - t); }} "
      "times.sort((a, b) => a - b); return times.map((t) => Math.round(t * 10) / 10); "
      "}})().then(done, (e) => done(String(e)));",
      keys));
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  e2e::ProgramRun run;
  auto& driver = run.driver;
  const std::string email = "bench@example.com";
  e2e::seed_notes(run.server, email,
                  Json::array({{{"title", "Small"}, {"text", "Ship the pages on Friday.\n"}},
                               {{"title", "Large"}, {"text", minutes(kLargeBytes)}}}));
  if (!run.start()) return fail("the program did not start: " + driver.last_error());
  if (!e2e::sign_in(driver, run.server, email)) return fail("sign-in failed");
  if (!e2e::page_until(driver, "document.querySelectorAll('.row').length === 2", 60s)) return fail("no list");

  std::printf("keystroke to the end of its frame in a note window, %d keys (load average %s):\n", keys,
              load_average().c_str());
  for (const char* title : {"Small", "Large"}) {
    if (!e2e::switch_to_page(driver, "popover.html")) return fail("no popover");
    const std::string row = fmt::format(
        "[...document.querySelectorAll('.row')].find((r) => r.querySelector('.title')?.textContent === '{}')", title);
    driver.run_async("const r = " + row + "; if (r) r.click(); done(!!r);");
    const std::string open = fmt::format("document.querySelector('.note-title')?.value === '{}'", title);
    if (e2e::switch_to_window(driver, "note.html", open).empty()) return fail(std::string("no window for ") + title);
    if (!e2e::page_until(driver, "document.visibilityState === 'visible'", 20s)) return fail("the note did not show");
    const Json times = type_keys(driver, keys);
    if (!times.is_array() || times.empty()) return fail("typing failed: " + times.dump());
    const std::size_t bytes = driver.run_async("done(document.querySelector('.note-text').value.length);");
    std::printf("  %s note (%zu characters): median %.1f ms, 90th percentile %.1f ms, max %.1f ms\n", title, bytes,
                times[times.size() / 2].get<double>(), times[times.size() * 9 / 10].get<double>(),
                times.back().get<double>());
  }
  std::printf("  aim: at most 16 ms at the median in the large note\n");
  return 0;
}
