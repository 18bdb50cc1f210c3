// Idle cost of the companion: the real program under a private X server and
// session bus against the stand-in server, signed in with 10,000 notes, its
// calendars connected to a folder of calendar files (through the real
// recorder), and then left alone. Over the measuring window it prints the CPU
// share of the companion and of its recorder processes (one core = 100%), the
// web processes' share apart, and how often the companion's busiest thread
// went to sleep and woke again (voluntary context switches per second).
//   build/dev/bench/idle [seconds]   (default 300)
// Aim: companion and recorder together at most 0.5% of one core, and no
// thread of the companion woken more than once a second.
#include "load_average.h"
#include "support/client.h"
#include "notification_server.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace quillet;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

using quillet::bench::load_average;

namespace {

constexpr int kIdleNotes = 10'000;

Json idle_notes() {
  Json notes = Json::array();
  for (int i = 0; i < kIdleNotes; ++i) {
    const std::string stamp = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    notes.push_back({{"title", fmt::format("Note {:05}", i)},
                     {"text", fmt::format("Meeting notes number {} about the plan for week {}", i, i % 52)},
                     {"createdAt", stamp},
                     {"updatedAt", stamp},
                     {"activityAt", stamp}});
  }
  return notes;
}

// A calendar with meetings later this week, none beginning while measured.
void write_calendar(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream ics(folder / "work.ics");
  ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Work\r\n";
  for (int day = 1; day <= 5; ++day) {
    std::time_t start = std::time(nullptr) + day * 86400;
    std::tm parts{};
    gmtime_r(&start, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    ics << "BEGIN:VEVENT\r\nUID:idle-" << day << "\r\nSUMMARY:Planning " << day << "\r\nDTSTART:" << stamp
        << "\r\nDURATION:PT30M\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n";
  }
  ics << "END:VCALENDAR\r\n";
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Fields of /proc/<pid>/stat after the command name (field 3 is index 0).
std::vector<long long> stat_fields(const fs::path& stat) {
  const std::string text = read_text(stat);
  std::vector<long long> out;
  auto close = text.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  while (rest >> field) {
    try {
      out.push_back(std::stoll(field));
    } catch (...) {
      out.push_back(0);
    }
  }
  return out;
}

pid_t parent_of(pid_t pid) {
  auto f = stat_fields(fmt::format("/proc/{}/stat", pid));
  return f.size() > 1 ? static_cast<pid_t>(f[1]) : -1;
}

std::string exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).string();
}

// The companion started for this run: its program, with this run's HOME.
std::optional<pid_t> find_companion(const std::string& program, const std::string& home) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (exe_of(pid) != program) continue;
    const std::string environ = read_text(entry.path() / "environ");
    if (environ.find(std::string("HOME=") + home + '\0') != std::string::npos) return pid;
  }
  return std::nullopt;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (parent_of(std::stoi(name)) == parent) out.push_back(std::stoi(name));
  }
  return out;
}

// CPU ticks (user + system) of a process, or of its reaped children.
long long own_ticks(pid_t pid) {
  auto f = stat_fields(fmt::format("/proc/{}/stat", pid));
  return f.size() > 12 ? f[11] + f[12] : 0;
}
long long reaped_ticks(pid_t pid) {
  auto f = stat_fields(fmt::format("/proc/{}/stat", pid));
  return f.size() > 14 ? f[13] + f[14] : 0;
}

// Voluntary context switches of each thread of a process, by thread id.
std::map<std::string, std::pair<std::string, long long>> thread_sleeps(pid_t pid) {
  std::map<std::string, std::pair<std::string, long long>> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::istringstream status(read_text(task.path() / "status"));
    std::string line, name;
    long long switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stoll(line.substr(24));
    }
    out[task.path().filename()] = {name, switches};
  }
  return out;
}

int idle_fail(const std::string& why) {
  std::fprintf(stderr, "idle: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const fs::path calendars = fs::temp_directory_path() / fmt::format("quillet-idle-{}", ::getpid());
  write_calendar(calendars);
  e2e::ProgramRun run({{"QUILLET_RECORDER", QUILLET_RECORDER_PATH}, {"QUILLET_CALENDAR_DIR", calendars.string()}});
  if (!run.session.ready()) return idle_fail("no desktop session");
  test::NotificationServer notifications;  // a notification server, as on a desktop
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "app.quillet.companion";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"calendars": true, "callPrompt": true})";

  const std::string email = "idle@example.com";
  run.server.call("POST", "/__control/notes", Json{{"email", email}, {"notes", idle_notes()}}.dump());
  if (!run.start()) return idle_fail("the program did not start: " + run.driver.last_error());
  if (!e2e::sign_in(run.driver, run.server, email)) return idle_fail("sign-in failed");
  const std::string downloaded = fmt::format(
      "(async () => {{ const s = await window.__QUILLET__.invoke('library_status', {{}}); "
      "const v = typeof s === 'string' ? JSON.parse(s) : s; return v && v.complete && v.downloaded >= {}; }})()",
      kIdleNotes);
  auto library_ready = [&] {
    return run.driver.run_async("(" + downloaded + ").then(done, () => done(false));") == Json(true);
  };
  if (!e2e::WebDriver::eventually(library_ready, 180s)) return idle_fail("the library did not download");
  auto companion = find_companion(fs::canonical(QUILLET_COMPANION_PATH).string(), run.session.home());
  if (!companion) return idle_fail("the companion's process was not found");
  // Let the start-up work settle, and the loops make their first passes.
  std::this_thread::sleep_for(40s);

  const std::string recorder_program = fs::canonical(QUILLET_RECORDER_PATH).string();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  auto recorders = [&] {
    std::map<pid_t, long long> out;
    for (pid_t child : children_of(*companion))
      if (exe_of(child) == recorder_program) out[child] = own_ticks(child);
    return out;
  };
  auto web_ticks = [&] {
    long long total = 0;
    for (pid_t child : children_of(*companion))
      if (exe_of(child) != recorder_program) total += own_ticks(child);
    return total;
  };

  const auto begin = std::chrono::steady_clock::now();
  const long long own_before = own_ticks(*companion);
  const long long reaped_before = reaped_ticks(*companion);
  const long long web_before = web_ticks();
  const auto sleeps_before = thread_sleeps(*companion);
  std::map<pid_t, long long> first_seen = recorders();  // ticks when first seen
  std::map<pid_t, long long> last_seen = first_seen;
  std::set<pid_t> recorder_pids;
  for (const auto& [pid, t] : first_seen) recorder_pids.insert(pid);
  while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(200ms);
    for (const auto& [pid, t] : recorders()) {
      first_seen.try_emplace(pid, 0);  // started within the window: all its time counts
      last_seen[pid] = t;
      recorder_pids.insert(pid);
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const long long own = own_ticks(*companion) - own_before;
  const long long web = web_ticks() - web_before;
  // Recorders still running: their own time; ended ones reach the companion's reaped time.
  long long live_recorders = 0;
  const auto alive = recorders();
  for (const auto& [pid, t] : alive) live_recorders += t - first_seen[pid];
  const long long reaped = reaped_ticks(*companion) - reaped_before;
  const auto sleeps_after = thread_sleeps(*companion);

  auto share = [&](long long ticks) { return 100.0 * static_cast<double>(ticks) / ticks_per_second / elapsed; };
  std::string busiest = "-";
  double busiest_rate = 0;
  for (const auto& [tid, after] : sleeps_after) {
    auto before = sleeps_before.find(tid);
    const long long woke = after.second - (before != sleeps_before.end() ? before->second.second : 0);
    const double rate = static_cast<double>(woke) / elapsed;
    if (rate > busiest_rate) {
      busiest_rate = rate;
      busiest = fmt::format("{} ({})", after.first, tid);
    }
  }
  std::printf("idle for %.0f s, signed in with %d notes, calendars connected (load average %s):\n", elapsed,
              kIdleNotes, load_average().c_str());
  std::printf("  companion:              %.3f%% of one core\n", share(own));
  std::printf("  its recorders:          %.3f%% (%zu processes seen running)\n", share(live_recorders + reaped),
              recorder_pids.size());
  std::printf("  together:               %.3f%%   aim: at most 0.5%%\n", share(own + live_recorders + reaped));
  std::printf("  web processes (apart):  %.3f%%\n", share(web));
  std::printf("  busiest thread woke:    %.2f times a second, %s   aim: at most 1\n", busiest_rate, busiest.c_str());
  std::printf("  threads of the companion: %zu\n", sleeps_after.size());
  fs::remove_all(calendars);
  return 0;
}
