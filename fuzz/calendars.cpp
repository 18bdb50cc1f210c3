// The recorder's calendar reader on arbitrary .ics text: the "calendars" answer
// must come out whole, as writable JSON, within a time and memory budget, however
// the text's rules, zones and participants are written.
#include "QuilletRecorder/calendar_snapshot.h"
#include "QuilletRecorder/ics_calendars.h"

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quillet::recorder;

namespace {

constexpr int64_t kNow = 1772442000;  // Monday 2 March 2026, 09:00 UTC
constexpr auto kTimeBudget = std::chrono::seconds(6);
constexpr long kMemoryBudgetKb = 2L << 20;  // 2 GiB of resident memory, sanitizers included

// One calendar whose events are the input.
class TextCalendar : public CalendarStore {
 public:
  explicit TextCalendar(std::string text) : text_(std::move(text)) {}
  std::string permission() override { return "granted"; }
  std::vector<CalendarInfo> calendars() override { return {{"fuzz", "me@example.com", "Calendar files", "", false}}; }
  std::vector<CalendarEvent> events(const std::vector<CalendarInfo>&, int64_t from, int64_t to) override {
    return ics_occurrences(text_, "fuzz", "me@example.com", from, to);
  }

 private:
  std::string text_;
};

[[noreturn]] void over_budget(const char* what) {
  std::fprintf(stderr, "calendar answer over its %s budget\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool meetings_only = (data[0] & 1) != 0;
  TextCalendar store(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const auto began = std::chrono::steady_clock::now();
  nlohmann::json answer = calendars_message(store, {{}, std::vector<std::string>{}, meetings_only}, kNow);
  (void)answer.dump();  // throws, and so fails, on text that is not UTF-8
  if (answer["events"].size() > kMaxEvents) over_budget("event");
  if (std::chrono::steady_clock::now() - began > kTimeBudget) over_budget("time");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (usage.ru_maxrss > kMemoryBudgetKb) over_budget("memory");
  return 0;
}
