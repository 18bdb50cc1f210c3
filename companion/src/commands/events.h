#pragma once
// Events from the program to the pages: a name and one JSON payload, sent to
// every window or to the windows with given labels, from any thread. The
// window layer installs the sink that delivers them; until it has, and for a
// name that the pages could not listen to, an event goes nowhere. A failure
// to deliver is never reported to the sender.
#include "json/value.h"

#include <span>
#include <string>
#include <string_view>

namespace quillet::events {

// Names of the events that reach the pages.
inline constexpr std::string_view kMeetingEvent = "meeting-event";
inline constexpr std::string_view kMeetingLanguagesChanged = "meeting-languages-changed";
inline constexpr std::string_view kRecorderStatus = "recorder-status";
inline constexpr std::string_view kLibraryStatus = "library-status";
inline constexpr std::string_view kNoteChange = "note-change";
inline constexpr std::string_view kSessionChanged = "session-changed";
inline constexpr std::string_view kSettingsChanged = "settings-changed";
inline constexpr std::string_view kShortcutsChanged = "shortcuts-changed";
inline constexpr std::string_view kUpdateProgress = "update-progress";
inline constexpr std::string_view kWorkspaceChanged = "workspace-changed";
inline constexpr std::string_view kMeetingHeard = "meeting-heard";
inline constexpr std::string_view kMeetingLevel = "meeting-level";
inline constexpr std::string_view kShortcutCaptured = "shortcut-captured";
inline constexpr std::string_view kPopoverShown = "popover-shown";
inline constexpr std::string_view kPopoverHidden = "popover-hidden";
inline constexpr std::string_view kPopoverWarm = "popover-warm";
inline constexpr std::string_view kOpenWindows = "open-windows";
inline constexpr std::string_view kFitNote = "fit-note";
inline constexpr std::string_view kNoteLoad = "note-load";
inline constexpr std::string_view kComposeLoad = "compose-load";
inline constexpr std::string_view kWindowPinned = "window-pinned";
inline constexpr std::string_view kRevealed = "revealed";
// A recording asked for outside the pages (the tray) did not start: the error.
inline constexpr std::string_view kRecordingFailed = "recording-failed";

// What delivers events; implemented by the window layer.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void emit_all(std::string_view name, const json::Value& payload) = 0;
  virtual void emit_to(std::span<const std::string> labels, std::string_view name, const json::Value& payload) = 0;
};

// Installs the sink for the life of the process (nullptr removes it; tests only).
void install(Sink* sink);

// A name the pages can listen to: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_name(std::string_view name);

void emit_all(std::string_view name, const json::Value& payload);
void emit_to(std::span<const std::string> labels, std::string_view name, const json::Value& payload);
void emit_to(const std::string& label, std::string_view name, const json::Value& payload);

}  // namespace quillet::events
