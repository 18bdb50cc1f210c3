/*
 * Reads, writes and merges the Settings record through the JSON codec. load and try_save move it
 * between memory and settings.json, and with_partial builds a whole new record from a page's
 * partial object while leaving this one unchanged.
 */
#include "app/settings.h"

#include "base/file_replace.h"

namespace quillet::settings {

// Each pair ties a camelCase key to its member. A new member needs a pair here and a member call
// in write_to, or its value will not survive a save and a reload.
json::Status Settings::read_node(const json::Node& node, Settings& out) {
  using json::field;
  return json::read_fields(
      node, json::StructShape{"Settings"}, field("callPrompt", out.call_prompt),
      field("recognitionMode", out.recognition_mode), field("localLanguage", out.local_language),
      field("cloudLanguage", out.cloud_language), field("systemAudio", out.system_audio),
      field("uiLanguage", out.ui_language), field("hotkey", out.hotkey),
      field("composeHotkey", out.compose_hotkey), field("calendars", out.calendars),
      field("hiddenCalendars", out.hidden_calendars), field("listTags", out.list_tags),
      field("workspaces", out.workspaces));
}

std::string Settings::to_pretty_json() const {
  // Texts, booleans, lists and maps always have a text form.
  return json::record_to_text(*this, /*pretty*/ true).value();
}

Settings Settings::load(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (!text) return Settings{};
  auto settings = from_json(*text);
  // Neither a read failure nor a parse failure is reported, so the caller cannot tell the defaults
  // apart from a file that held them.
  return settings ? std::move(*settings) : Settings{};
}

tl::expected<void, std::error_code> Settings::try_save(const std::filesystem::path& path) const {
  std::filesystem::path temp = path;
  // For "settings.json" the temporary file is "settings.json.tmp" in the same folder.
  temp.replace_extension("json.tmp");
  return base::replace_file(path, temp, to_pretty_json());
}

// For example, {"uiLanguage":"de","hotkey":"ctrl+K"} gives ui_language "de" with the hotkey
// unchanged.
json::Result<Settings> Settings::with_partial(const json::Value& partial) const {
  json::Value merged = TRY(to_value());
  if (partial.is_object()) {
    for (const auto& [key, value] : partial.items()) merged[key] = value;
  }
  Settings next = TRY(from_value(merged));
  next.hotkey = hotkey;
  next.compose_hotkey = compose_hotkey;
  next.workspaces = workspaces;
  return next;
}

}  // namespace quillet::settings
