/*
 * Samples the call application's microphone button and turns each sample into a gate status.
 * read_call_mute finds that application among the accessibility desktop's children by executable
 * name, walks its tree within element and time limits, and reduces the button labels it meets to
 * muted, on or unknown. MuteWatch::sample feeds that answer through after_sample into the shared
 * MicGate under lock_, then derives the status with gate_status and emits a "mic-gate" message
 * only when the status text differs from the last one sent. sample_lock_ keeps the first sample on
 * the caller's thread from overlapping the timer's samples.
 */
#include "QuilletRecorder/mute_watch.h"

#include <systemd/sd-bus.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <atspi/atspi.h>

#include <vector>

#include "MeetingAudio/output.h"
#include "QuilletRecorder/audio_processes.h"

namespace quillet::recorder {

namespace output = meeting_audio::output;

namespace {

// Unknown or muted samples clear last_open at once, so this limit matters only when samples stop
// arriving or a walk runs long: an "on" read at 10.0 keeps the gate open until now passes 10.75.
constexpr double kStaleSeconds = 0.75;
// Hitting either of these bounds makes the whole sample unknown rather than a partial answer. The
// 0.2 s limit stays under the 250 ms default interval.
constexpr int kMaxElements = 3999;
constexpr double kMaxWalkSeconds = 0.2;
// Given to the accessibility library as its call timeout, so one unresponsive application cannot
// stall a sample for long.
constexpr int kCallTimeoutMs = 30;
// Compared with executable_of for each desktop application's process id to pick the call
// application.
constexpr const char* kCallApplication = "kontur.talk";

// Seconds on the steady clock, which does not jump with wall-clock changes; it is the default
// uptime and the walk's time base.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Converts to UTF-16, skips leading whitespace by whole code points, drops trailing whitespace,
// then lower-cases with the root locale so the user's locale has no effect; for example "  Turn On
// Microphone\n" becomes "turn on microphone".
std::string lower_trimmed(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  int32_t begin = 0;
  int32_t end = unicode.length();
  while (begin < end && u_isUWhiteSpace(unicode.char32At(begin))) begin += U16_LENGTH(unicode.char32At(begin));
  while (end > begin && u_isUWhiteSpace(unicode.char32At(end - 1))) --end;
  std::string out;
  unicode.tempSubStringBetween(begin, end).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

// Checked in order: a gate never bound is "off", and a bound gate is "open" only while its last
// "on" sample is at most kStaleSeconds old. For example, last_open 10.0 gives "open" at 10.75 and
// "blocked" at 10.76.
std::string gate_status(const MicGate& gate, double now) {
  if (!gate.bound) return "off";
  if (!gate.last_open || now - *gate.last_open > kStaleSeconds) return "blocked";
  return "open";
}

// An unknown sample clears last_open but leaves bound unchanged, so the status stays "off" until
// the button is first found and turns "blocked" afterwards. A known sample binds the gate; muted
// clears last_open, and on stamps it with now.
MicGate after_sample(MicGate gate, std::optional<bool> muted, double now) {
  if (!muted) {
    gate.last_open.reset();
    return gate;
  }
  gate.bound = true;
  gate.last_open = *muted ? std::nullopt : std::optional<double>(now);
  return gate;
}

std::optional<bool> label_meaning(const std::string& label) {
  std::string text = lower_trimmed(label);
  // Matched as whole strings, with one English and one Russian label for each meaning; any other
  // button text gives nothing.
  if (text == "turn on microphone" || text == "включить микрофон") return true;
  if (text == "turn off microphone" || text == "выключить микрофон") return false;
  return std::nullopt;
}

std::optional<bool> mute_from_findings(const std::set<bool>& findings) {
  // A set of bools holds at most two values. {true} or {false} gives that value; {} (no button
  // found) or {true, false} (conflicting buttons) gives unknown.
  if (findings.size() != 1) return std::nullopt;
  return *findings.begin();
}

std::shared_ptr<MuteWatch> MuteWatch::create(Reader reader, Uptime uptime,
                                             std::chrono::steady_clock::duration interval) {
  // Null arguments, which the header's default arguments pass, are replaced by the accessibility
  // reader and the steady clock.
  if (!reader) reader = read_call_mute;
  if (!uptime) uptime = monotonic_seconds;
  return std::shared_ptr<MuteWatch>(new MuteWatch(std::move(reader), std::move(uptime), interval));
}

MuteWatch::MuteWatch(Reader reader, Uptime uptime, std::chrono::steady_clock::duration interval)
    : reader_(std::move(reader)),
      uptime_(std::move(uptime)),
      interval_(interval),
      queue_(meeting_audio::SerialQueue::create("app.quillet.recorder.tolk")) {}

void MuteWatch::start() {
  sample();
  // The timer holds only a weak reference, so it does not keep the watch alive, and ticks after
  // the watch is released do nothing.
  timer_ = std::make_unique<meeting_audio::Timer>(queue_, interval_, interval_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sample();
  });
}

void MuteWatch::stop() { timer_.reset(); }

std::string MuteWatch::status() {
  std::lock_guard guard(lock_);
  return gate_status(gate_, uptime_());
}

void MuteWatch::sample() {
  // Held across the whole sample so that the read, the gate update and the last_status_ comparison
  // of one sample never interleave with another's.
  std::lock_guard one_at_a_time(sample_lock_);
  std::optional<bool> muted = reader_();  // the walk runs outside the gate's lock
  {
    std::lock_guard guard(lock_);
    gate_ = after_sample(gate_, muted, uptime_());
  }
  // status() takes lock_ itself, which is why the scope above has already released it; the
  // comparison with last_status_ suppresses repeats, so only transitions are emitted.
  std::string now = status();
  if (now == last_status_) return;
  last_status_ = now;
  output::emit({{"type", "mic-gate"}, {"micGate", now}});
}

// Asks the session bus whether the accessibility service reports IsEnabled, then whether its
// GetAddress call succeeds; both must hold. Any bus failure gives false rather than an error.
bool accessibility_enabled() {
  sd_bus* bus = nullptr;
  if (sd_bus_default_user(&bus) < 0 || !bus) return false;
  int enabled = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_trivial(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", &error,
                                      'b', &enabled);
  sd_bus_error_free(&error);
  bool reachable = false;
  if (r >= 0) {
    sd_bus_message* reply = nullptr;
    reachable = sd_bus_call_method(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error, &reply,
                                   "") >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
  sd_bus_unref(bus);
  return reachable && enabled != 0;
}

std::optional<bool> read_call_mute() {
  if (!accessibility_enabled()) return std::nullopt;
  // The accessibility library keeps its connection; it is used from the watch's queue only.
  static const bool initialised = [] {
    int r = atspi_init();
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    // A return of 1 is accepted as well as 0. The lambda runs once per process, so a failed first
    // initialisation makes every later read unknown.
    return r == 0 || r == 1;
  }();
  if (!initialised) return std::nullopt;

  auto release = [](AtspiAccessible* a) {
    if (a) g_object_unref(a);
  };
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  GError* error = nullptr;
  AtspiAccessible* app = nullptr;
  int apps = atspi_accessible_get_child_count(desktop, &error);
  // Stops at the first child whose process runs the call application, or at the first error.
  // Children that don't match are released at once, and the match becomes the walk's root.
  for (int i = 0; !error && i < apps && !app; ++i) {
    AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (!candidate) continue;
    guint pid = atspi_accessible_get_process_id(candidate, nullptr);
    if (executable_of(static_cast<pid_t>(pid)) == kCallApplication) {
      app = candidate;
    } else {
      release(candidate);
    }
  }
  release(desktop);
  if (error) g_clear_error(&error);
  // No call application gives unknown, which leaves an unbound gate "off".
  if (!app) return std::nullopt;

  // Depth first over the application's windows and everything in them, bounded in
  // elements and time so that a sample ends before the next is due.
  std::set<bool> findings;
  std::vector<AtspiAccessible*> stack{app};
  double began = monotonic_seconds();
  int examined = 0;
  bool unknown = false;
  while (!stack.empty()) {
    // Checked before each element, so a walk that reaches either bound gives up instead of
    // reporting findings from part of the tree, where a button not yet reached could contradict
    // them.
    if (examined >= kMaxElements || monotonic_seconds() - began > kMaxWalkSeconds) {
      unknown = true;
      break;
    }
    AtspiAccessible* element = stack.back();
    stack.pop_back();
    ++examined;
    AtspiRole role = atspi_accessible_get_role(element, nullptr);
    // Only push and toggle buttons are read. Both the name and the description are checked, and
    // each string the library returns is freed here.
    if (role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON) {
      for (gchar* text : {atspi_accessible_get_name(element, nullptr), atspi_accessible_get_description(element, nullptr)}) {
        if (!text) continue;
        if (auto meaning = label_meaning(text)) findings.insert(*meaning);
        g_free(text);
      }
    }
    int children = atspi_accessible_get_child_count(element, &error);
    // A child count that cannot be read makes the whole sample unknown. The current element is
    // released here, and the rest of the stack after the loop.
    if (error) {
      g_clear_error(&error);
      release(element);
      unknown = true;
      break;
    }
    std::vector<AtspiAccessible*> found;
    for (int i = 0; i < children; ++i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr)) found.push_back(child);
    }
    // Pushed in reverse, so the first child is examined first.
    stack.insert(stack.end(), found.rbegin(), found.rend());
    release(element);
  }
  // Releases the elements left on the stack when the walk broke off early.
  for (AtspiAccessible* left : stack) release(left);
  if (unknown) return std::nullopt;
  return mute_from_findings(findings);
}

}  // namespace quillet::recorder
