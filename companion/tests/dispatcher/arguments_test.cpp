// The command table and the reading of every command's arguments, checked
// against an independent transcription of the commands' signatures.
#include "commands/arguments.h"
#include "commands/table.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace quillet;
using arguments::Arguments;
using arguments::BytesPayload;
using json::Value;

namespace {

// "key:kind" for each argument in order; a trailing "?" marks an optional one.
struct Expected {
  // "A" for an asynchronous command and "S" for a synchronous one, as compared in
  // HoldsEveryCommandWithItsModeAndArguments.
  const char* mode;
  const char* params;
};

// Written out separately from commands::all(), so any change to the table must be repeated here
// before the tests pass.
const std::map<std::string, Expected> kSignatures = {
    {"auth_request_otp", {"A", "email:text language:text?"}},
    {"auth_verify_otp", {"A", "email:text code:text language:text?"}},
    {"get_session", {"A", ""}},
    {"session_expired", {"S", "token:text?"}},
    {"sign_out", {"S", ""}},
    {"set_workspace", {"S", "workspace:text?"}},
    {"library_wake", {"S", ""}},
    {"library_status", {"S", "workspace:text?"}},
    {"library_retry", {"S", "workspace:text?"}},
    {"library_discard", {"S", "workspace:text?"}},
    {"local_api", {"A", "workspace:text? method:text path:text body:text? offline:flag?"}},
    {"get_settings", {"S", ""}},
    {"update_settings", {"S", "patch:json"}},
    {"set_hotkey", {"S", "target:text? hotkey:text"}},
    {"get_launch_at_login", {"S", ""}},
    {"set_launch_at_login", {"S", "enabled:flag"}},
    {"get_shortcuts", {"S", ""}},
    {"save_shortcut", {"S", "target:shortcut title:text hotkey:text"}},
    {"rename_shortcut", {"S", "old:shortcut next:shortcut title:text"}},
    {"delete_shortcut", {"S", "id:text"}},
    {"shortcut_capture", {"S", "active:flag captureId:text"}},
    {"render_probe", {"S", "report:text"}},
    {"timing_enabled", {"S", ""}},
    {"popover_reveal", {"S", ""}},
    {"popover_hide", {"S", ""}},
    {"update_status", {"S", ""}},
    {"check_update", {"A", ""}},
    {"install_update", {"A", "version:text"}},
    {"pasteboard_has_link", {"A", ""}},
    {"start_recording", {"A", "options:options?"}},
    {"prepare_meeting", {"A", "title:text? workspace:text?"}},
    {"stop_recording", {"A", ""}},
    {"pause_recording", {"A", "paused:flag"}},
    {"recording_status", {"A", ""}},
    {"set_recording_language", {"A", "language:text"}},
    {"meeting_languages", {"A", "force:flag?"}},
    {"meeting_permissions", {"A", "request:flag?"}},
    {"meeting_capabilities", {"A", ""}},
    {"dismiss_call_ended", {"A", ""}},
    {"recorder_snapshot", {"S", ""}},
    {"cancel_recording_start", {"S", ""}},
    {"open_privacy_settings", {"S", "pane:text"}},
    {"reveal_meeting", {"A", "clientId:text"}},
    {"recording_transcript", {"A", "clientId:text"}},
    {"pending_meetings", {"A", ""}},
    {"retry_meeting_uploads", {"A", ""}},
    {"calendar_snapshot", {"A", "request:flag?"}},
    {"calendar_meeting", {"A", "key:text"}},
    {"set_calendar_hidden", {"S", "id:text hidden:flag"}},
    {"disconnect_calendars", {"S", ""}},
    {"meeting_open_timing", {"S", "phase:text"}},
    {"meeting_preparation", {"S", ""}},
    {"open_meeting_window", {"S", "title:text operationId:text clickMs:count?"}},
    {"accept_meeting_preparation", {"S", ""}},
    {"open_note_window", {"S", "id:text edit:flag? note:json? at:number? workspace:text?"}},
    {"open_compose_window", {"S", "kind:text? text:text? title:text? tag:text? workspace:text?"}},
    {"open_tag_window", {"S", "tag:text workspace:text?"}},
    {"open_topic_window", {"S", "title:text workspace:text?"}},
    {"open_settings_window", {"S", ""}},
    {"open_web", {"S", "path:text?"}},
    {"window_ready", {"S", ""}},
    {"note_window_reveal", {"S", "phases:phases?"}},
    {"note_window_size", {"S", "width:number height:number initial:flag animate:flag? ground:colour?"}},
    {"note_window_zoom", {"S", "zoomed:flag?"}},
    {"note_window_area", {"S", ""}},
    {"compose_fit", {"S", "height:number"}},
    {"settings_fit", {"S", "height:number animate:flag?"}},
    {"main_side_room", {"S", "open:flag need:number"}},
    {"main_side_glide", {"A", "step:text need:number"}},
    {"window_pin", {"S", "pinned:flag?"}},
    {"window_info", {"S", "title:text keep:flag?"}},
    {"open_windows", {"S", ""}},
    {"reopen_closed_window", {"S", ""}},
    {"spare_ready", {"S", ""}},
    {"paste_into_focus", {"S", ""}},
    {"pill_drag_start", {"S", ""}},
    {"pill_drag_to", {"S", "dx:number dy:number"}},
    {"fit_pill", {"S", "width:number"}},
    {"dismiss_pill", {"A", ""}},
    {"open_recording_note", {"A", ""}},
};

// Maps each kind to the word used in kSignatures.
const char* kind_name(commands::Kind kind) {
  switch (kind) {
    case commands::Kind::Text: return "text";
    case commands::Kind::Flag: return "flag";
    case commands::Kind::Number: return "number";
    case commands::Kind::Count: return "count";
    case commands::Kind::Colour: return "colour";
    case commands::Kind::PhaseList: return "phases";
    case commands::Kind::Json: return "json";
    case commands::Kind::ShortcutTarget: return "shortcut";
    case commands::Kind::RecordingOptions: return "options";
  }
  // Reached only by a value outside the named kinds.
  return "?";
}

// Joins the parameters in table order. For example, set_hotkey gives "target:text? hotkey:text".
std::string signature(const commands::Spec& spec) {
  std::string out;
  for (const auto& p : spec.params) {
    if (!out.empty()) out += " ";
    out += std::string(p.key) + ":" + kind_name(p.kind) + (p.optional ? "?" : "");
  }
  return out;
}

// A value each kind accepts, and one it refuses by its JSON type.
Value good_value(commands::Kind kind) {
  // The accepted values follow the shapes shown in ReadsByKind: a colour is three integers, a
  // phase list holds [name, integer] pairs, and a shortcut target is an object with kind and
  // value.
  switch (kind) {
    case commands::Kind::Text: return "x";
    case commands::Kind::Flag: return true;
    case commands::Kind::Number: return 2.5;
    case commands::Kind::Count: return 7;
    case commands::Kind::Colour: return Value::array({1, 2, 3});
    case commands::Kind::PhaseList: return Value::array({Value::array({"paint", 12})});
    case commands::Kind::Json: return Value{{"any", 1}};
    case commands::Kind::ShortcutTarget: return Value{{"kind", "tag"}, {"value", "work"}};
    case commands::Kind::RecordingOptions: return Value{{"offsetMinutes", 0}};
  }
  return nullptr;
}

// Gives every parameter, optional or not, its good value, so the result should read for every
// command.
Value all_good(const commands::Spec& spec) {
  Value args = Value::object();
  for (const auto& p : spec.params) args[std::string(p.key)] = good_value(p.kind);
  return args;
}

// Expects the command to exist in the table. An empty result means the arguments were accepted.
std::string read_error(std::string_view command, const Value& args) {
  auto read = Arguments::read(*commands::find(command), args);
  return read ? "" : read.error();
}

}  // namespace

TEST(CommandTable, HoldsEveryCommandWithItsModeAndArguments) {
  // Equal sizes, together with every table name being found in the map, leave no command unchecked
  // on either side.
  ASSERT_EQ(commands::all().size(), kSignatures.size());
  int asynchronous = 0;
  for (const auto& spec : commands::all()) {
    auto expected = kSignatures.find(std::string(spec.name));
    ASSERT_NE(expected, kSignatures.end()) << spec.name;
    EXPECT_EQ(spec.mode == commands::Mode::Async ? "A" : "S", std::string(expected->second.mode)) << spec.name;
    EXPECT_EQ(signature(spec), expected->second.params) << spec.name;
    // find must return this very entry, which would also fail for a second table entry with the
    // same name.
    EXPECT_EQ(commands::find(spec.name), &spec);
    asynchronous += spec.mode == commands::Mode::Async;
  }
  // Counting the "A" modes in kSignatures gives 26, so this total checks the map and the table
  // agree on more than names.
  EXPECT_EQ(asynchronous, 26);
}

TEST(CommandTable, NamesMatchExactly) {
  // Lookup is exact: a different case, a trailing space or an empty name each finds nothing.
  EXPECT_EQ(commands::find("Sign_Out"), nullptr);
  EXPECT_EQ(commands::find("sign_out "), nullptr);
  EXPECT_EQ(commands::find(""), nullptr);
}

// Every command: all arguments present reads; each required one missing, and
// each one of the wrong JSON type, is refused with the texts the pages see.
TEST(Arguments, EveryCommandReadsAndRefusesEachArgument) {
  for (const auto& spec : commands::all()) {
    const std::string name(spec.name);
    EXPECT_EQ(read_error(name, all_good(spec)), "") << name;
    // Keys the command does not declare are ignored rather than refused.
    Value extra = all_good(spec);
    extra["unrelatedKey"] = "ignored";
    EXPECT_EQ(read_error(name, extra), "") << name;

    for (const auto& p : spec.params) {
      const std::string key(p.key);
      Value without = all_good(spec);
      without.erase(key);
      Value with_null = all_good(spec);
      with_null[key] = nullptr;
      // An optional argument reads both when absent and when explicitly null.
      if (p.optional) {
        EXPECT_EQ(read_error(name, without), "") << name << " " << key;
        EXPECT_EQ(read_error(name, with_null), "") << name << " " << key;
      } else {
        // For a required key, the full refusal text is compared, because pages see it unchanged.
        EXPECT_EQ(read_error(name, without), "invalid args `" + key + "` for command `" + name + "`: command " +
                                                 name + " missing required key " + key);
      }
      // Skipped because a Json argument accepts any value, so no wrong JSON type exists for it.
      if (p.kind == commands::Kind::Json) continue;  // any value is JSON
      Value wrong = all_good(spec);
      // A number is the wrong type for text; a string is the wrong type for every other kind
      // reaching here. Only the common prefix is checked, since the detail differs by kind.
      wrong[key] = p.kind == commands::Kind::Text ? Value(5) : Value("five");
      EXPECT_TRUE(read_error(name, wrong).starts_with("invalid args `" + key + "` for command `" + name + "`: "))
          << name << " " << key << ": " << read_error(name, wrong);
    }
    // A bytes payload is refused at the first declared key, and the message names that key.
    if (!spec.params.empty()) {
      auto bytes = Arguments::read(spec, BytesPayload{});
      ASSERT_FALSE(bytes);
      const std::string first(spec.params[0].key);
      EXPECT_EQ(bytes.error(), "invalid args `" + first + "` for command `" + name + "`: command " + name +
                                   " expected a value for key " + first + " but the IPC call used a bytes payload");
    }
  }
}

TEST(Arguments, ReadsByKind) {
  struct Case {
    const char* command;
    Value args;
    bool accepted;
  };
  // Count refuses negative and fractional numbers but takes the largest unsigned 64-bit value.
  // Colour needs exactly three components from 0 to 255. Each phase needs a name and an integer. A
  // shortcut target may also be a [kind, value] array, and "planet" is not an accepted kind.
  // Recording options refuse an array, a numeric noteId and an out-of-range offset. A null Json
  // patch is accepted, and a non-object argument value passes only for commands with no keys to
  // read.
  const Case cases[] = {
      {"window_pin", Value::object(), true},
      {"window_pin", {{"pinned", nullptr}}, true},
      {"fit_pill", {{"width", 240}}, true},
      {"open_meeting_window", {{"title", "t"}, {"operationId", "o"}, {"clickMs", -5}}, false},
      {"open_meeting_window", {{"title", "t"}, {"operationId", "o"}, {"clickMs", 5.0}}, false},
      {"open_meeting_window", {{"title", "t"}, {"operationId", "o"}, {"clickMs", 18446744073709551615ULL}}, true},
      {"open_meeting_window", {{"title", "t"}, {"operationId", "o"}}, true},
      {"note_window_size", {{"width", 1}, {"height", 1}, {"initial", true}, {"ground", {255, 255, 255}}}, true},
      {"note_window_size", {{"width", 1}, {"height", 1}, {"initial", true}, {"ground", {256, 0, 0}}}, false},
      {"note_window_size", {{"width", 1}, {"height", 1}, {"initial", true}, {"ground", {1, 2}}}, false},
      {"note_window_size", {{"width", 1}, {"height", 1}, {"initial", true}, {"ground", {1, 2, -3}}}, false},
      {"note_window_reveal", {{"phases", Value::array({Value::array({"a", 1}), Value::array({"b", 2})})}}, true},
      {"note_window_reveal", {{"phases", Value::array({Value::array({"a"})})}}, false},
      {"note_window_reveal", {{"phases", Value::array({Value::array({"a", 1.5})})}}, false},
      {"save_shortcut", {{"target", Value::array({"topic", "Plans"})}, {"title", "t"}, {"hotkey", "alt+1"}}, true},
      {"save_shortcut", {{"target", {{"kind", "planet"}, {"value", "x"}}}, {"title", "t"}, {"hotkey", "h"}}, false},
      {"start_recording", {{"options", Value::array()}}, false},
      {"start_recording", {{"options", {{"noteId", 5}}}}, false},
      {"start_recording", {{"options", {{"offsetMinutes", 1e10}}}}, false},
      {"start_recording", {{"options", nullptr}}, true},
      {"start_recording", Value::object(), true},
      {"update_settings", {{"patch", nullptr}}, true},
      {"sign_out", "not an object", true},
      {"delete_shortcut", "not an object", false},
  };
  for (const Case& c : cases) {
    auto read = Arguments::read(*commands::find(c.command), c.args);
    EXPECT_EQ(read.has_value(), c.accepted) << c.command << " " << c.args.dump() << " "
                                            << (read ? "" : read.error());
  }
}

TEST(Arguments, GivesTypedValues) {
  auto size = Arguments::read(*commands::find("note_window_size"),
                              Value{{"width", 240}, {"height", 10.5}, {"initial", false}, {"ground", {9, 8, 7}}});
  ASSERT_TRUE(size);
  // An integer given for a number comes back as a double.
  EXPECT_EQ(size->number("width"), 240.0);
  EXPECT_EQ(size->number("height"), 10.5);
  EXPECT_FALSE(size->flag("initial"));
  // A missing optional flag is nullopt rather than false.
  EXPECT_EQ(size->optional_flag("animate"), std::nullopt);
  EXPECT_EQ(size->optional_colour("ground"), (arguments::Colour{9, 8, 7}));

  auto pin = Arguments::read(*commands::find("window_pin"), Value{{"pinned", "yes"}});
  ASSERT_FALSE(pin);
  // A wrong type gives "invalid args `key` for command `name`: " followed by a description of the
  // value that was found and the type that was expected.
  EXPECT_EQ(pin.error(), "invalid args `pinned` for command `window_pin`: invalid type: string \"yes\", expected a boolean");

  auto hidden = Arguments::read(*commands::find("set_calendar_hidden"), Value{{"id", "x"}});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(),
            "invalid args `hidden` for command `set_calendar_hidden`: command set_calendar_hidden missing required key "
            "hidden");
}
