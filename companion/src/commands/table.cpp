#include "commands/table.h"

#include <array>

namespace quillet::commands {
namespace {

constexpr Param text(std::string_view key) { return {key, Kind::Text}; }
constexpr Param flag(std::string_view key) { return {key, Kind::Flag}; }
constexpr Param number(std::string_view key) { return {key, Kind::Number}; }
constexpr Param shortcut_target(std::string_view key) { return {key, Kind::ShortcutTarget}; }
constexpr Param optional(Param p) {
  p.optional = true;
  return p;
}

// Argument lists, named after the commands that read them.
constexpr Param kRequestOtp[] = {text("email"), optional(text("language"))};
constexpr Param kVerifyOtp[] = {text("email"), text("code"), optional(text("language"))};
constexpr Param kToken[] = {optional(text("token"))};
constexpr Param kWorkspace[] = {optional(text("workspace"))};
constexpr Param kLocalApi[] = {optional(text("workspace")), text("method"), text("path"), optional(text("body")),
                               optional(flag("offline"))};

constexpr Param kPatch[] = {{"patch", Kind::Json}};
constexpr Param kSetHotkey[] = {optional(text("target")), text("hotkey")};
constexpr Param kEnabled[] = {flag("enabled")};
constexpr Param kSaveShortcut[] = {shortcut_target("target"), text("title"), text("hotkey")};
constexpr Param kRenameShortcut[] = {shortcut_target("old"), shortcut_target("next"), text("title")};
constexpr Param kId[] = {text("id")};
constexpr Param kShortcutCapture[] = {flag("active"), text("captureId")};
constexpr Param kReport[] = {text("report")};
constexpr Param kVersion[] = {text("version")};

constexpr Param kStartRecording[] = {optional({"options", Kind::RecordingOptions})};
constexpr Param kPrepareMeeting[] = {optional(text("title")), optional(text("workspace"))};
constexpr Param kPaused[] = {flag("paused")};
constexpr Param kLanguage[] = {text("language")};
constexpr Param kForce[] = {optional(flag("force"))};
constexpr Param kRequest[] = {optional(flag("request"))};
constexpr Param kPane[] = {text("pane")};
constexpr Param kClientId[] = {text("clientId")};
constexpr Param kKey[] = {text("key")};
constexpr Param kCalendarHidden[] = {text("id"), flag("hidden")};
constexpr Param kPhase[] = {text("phase")};
constexpr Param kOpenMeetingWindow[] = {text("title"), text("operationId"), optional({"clickMs", Kind::Count})};

constexpr Param kOpenNote[] = {text("id"), optional(flag("edit")), optional({"note", Kind::Json}),
                               optional(number("at")), optional(text("workspace"))};
constexpr Param kOpenCompose[] = {optional(text("kind")), optional(text("text")), optional(text("title")),
                                  optional(text("tag")), optional(text("workspace"))};
constexpr Param kOpenTag[] = {text("tag"), optional(text("workspace"))};
constexpr Param kOpenTopic[] = {text("title"), optional(text("workspace"))};
constexpr Param kPath[] = {optional(text("path"))};
constexpr Param kReveal[] = {optional({"phases", Kind::PhaseList})};
constexpr Param kNoteSize[] = {number("width"), number("height"), flag("initial"), optional(flag("animate")),
                               optional({"ground", Kind::Colour})};
constexpr Param kZoomed[] = {optional(flag("zoomed"))};
constexpr Param kHeight[] = {number("height")};
constexpr Param kSettingsFit[] = {number("height"), optional(flag("animate"))};
constexpr Param kSideRoom[] = {flag("open"), number("need")};
constexpr Param kSideGlide[] = {text("step"), number("need")};
constexpr Param kPinned[] = {optional(flag("pinned"))};
constexpr Param kWindowInfo[] = {text("title"), optional(flag("keep"))};
constexpr Param kDragTo[] = {number("dx"), number("dy")};
constexpr Param kWidth[] = {number("width")};

constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;

constexpr Spec kCommands[] = {
    // Session, library and workspace.
    {"auth_request_otp", A, kRequestOtp},
    {"auth_verify_otp", A, kVerifyOtp},
    {"get_session", A, {}},
    {"session_expired", S, kToken},
    {"sign_out", S, {}},
    {"set_workspace", S, kWorkspace},
    {"library_wake", S, {}},
    {"library_status", S, kWorkspace},
    {"library_retry", S, kWorkspace},
    {"library_discard", S, kWorkspace},
    {"local_api", A, kLocalApi},
    // Settings, shortcuts, timing and updates.
    {"get_settings", S, {}},
    {"update_settings", S, kPatch},
    {"set_hotkey", S, kSetHotkey},
    {"get_launch_at_login", S, {}},
    {"set_launch_at_login", S, kEnabled},
    {"get_shortcuts", S, {}},
    {"save_shortcut", S, kSaveShortcut},
    {"rename_shortcut", S, kRenameShortcut},
    {"delete_shortcut", S, kId},
    {"shortcut_capture", S, kShortcutCapture},
    {"render_probe", S, kReport},
    {"timing_enabled", S, {}},
    {"popover_reveal", S, {}},
    {"popover_hide", S, {}},
    {"update_status", S, {}},
    {"check_update", A, {}},
    {"install_update", A, kVersion},
    {"pasteboard_has_link", A, {}},
    // Recording, meetings and calendars.
    {"start_recording", A, kStartRecording},
    {"prepare_meeting", A, kPrepareMeeting},
    {"stop_recording", A, {}},
    {"pause_recording", A, kPaused},
    {"recording_status", A, {}},
    {"set_recording_language", A, kLanguage},
    {"meeting_languages", A, kForce},
    {"meeting_permissions", A, kRequest},
    {"meeting_capabilities", A, {}},
    {"dismiss_call_ended", A, {}},
    {"recorder_snapshot", S, {}},
    {"cancel_recording_start", S, {}},
    {"open_privacy_settings", S, kPane},
    {"reveal_meeting", A, kClientId},
    {"recording_transcript", A, kClientId},
    {"pending_meetings", A, {}},
    {"retry_meeting_uploads", A, {}},
    {"calendar_snapshot", A, kRequest},
    {"calendar_meeting", A, kKey},
    {"set_calendar_hidden", S, kCalendarHidden},
    {"disconnect_calendars", S, {}},
    {"meeting_open_timing", S, kPhase},
    {"meeting_preparation", S, {}},
    {"open_meeting_window", S, kOpenMeetingWindow},
    {"accept_meeting_preparation", S, {}},
    // Windows.
    {"open_note_window", S, kOpenNote},
    {"open_compose_window", S, kOpenCompose},
    {"open_tag_window", S, kOpenTag},
    {"open_topic_window", S, kOpenTopic},
    {"open_settings_window", S, {}},
    {"open_web", S, kPath},
    {"window_ready", S, {}},
    {"note_window_reveal", S, kReveal},
    {"note_window_size", S, kNoteSize},
    {"note_window_zoom", S, kZoomed},
    {"note_window_area", S, {}},
    {"compose_fit", S, kHeight},
    {"settings_fit", S, kSettingsFit},
    {"main_side_room", S, kSideRoom},
    {"main_side_glide", A, kSideGlide},
    {"window_pin", S, kPinned},
    {"window_info", S, kWindowInfo},
    {"open_windows", S, {}},
    {"reopen_closed_window", S, {}},
    {"spare_ready", S, {}},
    {"paste_into_focus", S, {}},
    {"pill_drag_start", S, {}},
    {"pill_drag_to", S, kDragTo},
    {"fit_pill", S, kWidth},
    {"dismiss_pill", A, {}},
    {"open_recording_note", A, {}},
};

static_assert(std::size(kCommands) == 80);

}  // namespace

std::span<const Spec> all() { return kCommands; }

const Spec* find(std::string_view name) {
  for (const Spec& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace quillet::commands
