#pragma once
// The user's application settings: the record, its file settings.json (pretty
// text) and the compact text the pages receive. Every key has a default, so
// any subset of keys reads.
#include "json/codec.h"

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quillet::settings {

struct Settings {
  bool call_prompt = true;
  std::string recognition_mode = "auto";
  std::optional<std::string> local_language;
  std::string cloud_language = "auto";
  bool system_audio = true;
  std::string ui_language = "en";
  std::string hotkey = "alt+shift+Space";
  std::optional<std::string> compose_hotkey;
  bool calendars = false;
  std::vector<std::string> hidden_calendars;
  bool list_tags = false;
  std::map<std::string, std::string> workspaces;  // user id -> workspace id

  static json::Status read_node(const json::Node& node, Settings& out);
  template <typename W>
  void write_to(W& w) const;
  QUILLET_JSON_RECORD(Settings)
  // The content of settings.json.
  std::string to_pretty_json() const;

  // settings.json read whole; a missing, unreadable or malformed file gives the defaults.
  static Settings load(const std::filesystem::path& path);
  // Writes the pretty form to "<path minus extension>.json.tmp" and renames it over `path`.
  tl::expected<void, std::error_code> try_save(const std::filesystem::path& path) const;

  // A page's partial object put over these settings: each top-level key of an
  // object replaces the old value (anything but an object changes nothing),
  // the result is read back, and "hotkey", "composeHotkey" and "workspaces"
  // keep their current values (they change through operations of their own).
  json::Result<Settings> with_partial(const json::Value& partial) const;
};

template <typename W>
void Settings::write_to(W& w) const {
  using json::member;
  w.begin_object();
  member(w, "callPrompt", call_prompt);
  member(w, "recognitionMode", recognition_mode);
  member(w, "localLanguage", local_language);  // absent: null
  member(w, "cloudLanguage", cloud_language);
  member(w, "systemAudio", system_audio);
  member(w, "uiLanguage", ui_language);
  member(w, "hotkey", hotkey);
  member(w, "composeHotkey", compose_hotkey);
  member(w, "calendars", calendars);
  member(w, "hiddenCalendars", hidden_calendars);
  member(w, "listTags", list_tags);
  member(w, "workspaces", workspaces);
  w.end_object();
}

}  // namespace quillet::settings
