#pragma once
// The kinds of interface windows, free of any window system: their labels,
// page addresses, sizes and the limits that fitting them to their content
// keeps. The shell builds and sizes the windows from these.
#include "tray/icon.h"
#include "windows/loads.h"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillet::windows {

// Sizes in logical points.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// How a kind of window is built: inner size, smallest inner size and where
// its title-bar buttons sit.
struct Look {
  Size size;
  Size minimum{380, 260};
  Size inset;
};

inline constexpr Look kNoteLook{{680, 760}, {380, 260}, {9, 18}};
inline constexpr Look kMeetingNoteLook{{680, 600}, {380, 260}, {9, 18}};
inline constexpr Look kComposeLook{{640, 280}, {380, 260}, {13, 22}};
inline constexpr Look kTopicLook{{680, 760}, {380, 260}, {13, 22}};
inline constexpr Look kSettingsLook{{440, 360}, {380, 200}, {18, 27}};

// The colour behind a window's page: the window shows it until its page
// paints, so that a dark desktop never sees a white flash (nor a light one a
// dark flash). Light when the appearance is unknown.
struct Ground {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Ground&) const = default;
};
Ground ground_colour(tray_icon::Appearance appearance);

inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kPopoverLabel = "popover";

// "note-" and the id without anything but ASCII letters, digits, "-" and "_".
std::string note_label(std::string_view note_id);
// `prefix` and the text's UTF-8 bytes as lower-case hexadecimal ("tag-4162").
std::string hex_label(std::string_view prefix, std::string_view text);
std::string tag_label(std::string_view trimmed_tag);
std::string topic_label(std::string_view trimmed_title);
// A label longer than "note-" that begins with it.
bool is_note_label(std::string_view label);
// Whether the window shows one account's notes: a note (meeting notes and
// spares included), tag, topic or compose window.
bool shows_account_data(std::string_view label);

// The query value of a workspace: its id, or "personal" for none.
std::string workspace_value(const std::optional<std::string>& workspace);

// Page addresses with their queries.
std::string note_page(std::string_view note_id, const std::optional<std::string>& workspace, bool edit);
std::string meeting_page(std::string_view operation_id);
std::string compose_page(const std::optional<std::string>& workspace, const ComposeLoad& load);
std::string tag_page(std::string_view trimmed_tag, const std::optional<std::string>& workspace);
std::string topic_page(std::string_view trimmed_title, const std::optional<std::string>& workspace);

// Unicode white space trimmed from both ends.
std::string trimmed(std::string_view text);

// x rounded to the nearest whole number, halves away from zero.
double round_points(double x);

// A note window's size for a request on a work area of `area` points; none
// when the request is not a pair of finite numbers.
std::optional<Size> note_size(double width, double height, double area_width, double area_height);
// The compose window's new height, or none when it would not grow beyond `current`.
std::optional<int> compose_height(double requested, double current);
// The settings window's height for a request.
int settings_height(double requested);
// The room given to a side panel: the request rounded, at most `room`, never below 0.
double side_room(double need, double room);

enum class WebError { NotARelativePath, OtherOrigin };
std::string_view display(WebError error);

// The address that "open_web" opens: the web application's address followed
// by `path`. Only a path that begins with "/", "?" or "#" and keeps the web
// application's origin is accepted, so a page can never send the browser
// elsewhere.
tl::expected<std::string, WebError> web_address(std::string_view web_url, const std::optional<std::string>& path);

}  // namespace quillet::windows
