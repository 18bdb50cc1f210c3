#pragma once
// The interface texts that the main program draws itself (the application
// menu, the tray menu and system notifications) in the six built-in languages.
// The pages carry their own translations.
#include <array>
#include <string>
#include <string_view>

namespace quillet::state {
class AppState;
}

namespace quillet::words {

// Every text lives for the whole run. "{name}" and "{app}" are placeholders
// that the caller fills in with `fill`.
struct Words {
  std::string_view call_in;
  std::string_view record_prompt;
  std::string_view record;
  std::string_view call_ended;
  std::string_view recording_continues;
  std::string_view end_recording;
  std::string_view keep_going;
  std::string_view meeting_ended;
  std::string_view recording_stopped;
  std::string_view nobody_spoke;
  std::string_view call_record_into;
  std::string_view meeting_starting;
  std::string_view join_and_record;
  std::string_view summary_ready;
  std::string_view summary_failed;
  std::string_view new_note;
  std::string_view record_meeting;
  std::string_view stop_recording;
  std::string_view open_in_browser;
  std::string_view settings;
  std::string_view quit;
  std::string_view about;
  std::string_view services;
  std::string_view hide;
  std::string_view hide_others;
  std::string_view show_all;
  std::string_view file;
  std::string_view edit;
  std::string_view window;
  std::string_view reopen_closed_window;
  std::string_view close_window;
  std::string_view undo;
  std::string_view redo;
  std::string_view cut;
  std::string_view copy;
  std::string_view paste;
  std::string_view select_all;
  std::string_view minimize;
  std::string_view zoom;
  std::string_view keep_on_top;
  std::string_view fit_to_content;
  std::string_view bring_all_to_front;
  // Notices of failures that would otherwise pass unseen.
  std::string_view sign_in_not_kept;
  std::string_view no_browser;
};

inline constexpr std::size_t kRowCount = 44;

// The texts of the language that a "uiLanguage" value names: the part before
// the first "-" picks "ru", "es", "de", "zh" or "ja" (exact lower case); any
// other value gives English.
const Words& for_language(std::string_view ui_language);

// The texts of the current "uiLanguage". Takes the settings lock briefly, so
// never call it while holding that lock.
const Words& current(const state::AppState& state);

// All texts in row order.
std::array<std::string_view, kRowCount> rows(const Words& words);

// `text` with every occurrence of `placeholder` (e.g. "{name}") replaced by `value`.
std::string fill(std::string_view text, std::string_view placeholder, std::string_view value);

}  // namespace quillet::words
