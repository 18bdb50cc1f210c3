#include "QuilletRecorder/dispatcher.h"

#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "MeetingAudio/dispatch.h"
#include "MeetingAudio/locale_match.h"
#include "MeetingAudio/output.h"
#include "QuilletRecorder/calendar_stores.h"
#include "QuilletRecorder/input_watch.h"
#include "QuilletRecorder/languages.h"
#include "QuilletRecorder/local_speech.h"
#include "QuilletRecorder/meeting.h"
#include "QuilletRecorder/permissions.h"

namespace quillet::recorder {

namespace output = meeting_audio::output;
using nlohmann::json;

namespace {

// Calendar questions are answered one at a time on a queue of their own: reading
// someone else's calendars may take seconds, and must never hold up the worker
// pool that permissions and the start of a recording use.
meeting_audio::SerialQueue& calendar_queue() {
  static std::shared_ptr<meeting_audio::SerialQueue> queue = meeting_audio::SerialQueue::create("calendars");
  return *queue;
}

void bad_command(const std::string& message) { output::error("bad_command", echo_text(message)); }

template <typename T>
T value_or(const json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else {
    return it->is_string() ? it->get<std::string>() : fallback;
  }
}

void handle_start(const json& command, const std::shared_ptr<Meeting>& meeting) {
  StartOptions options;
  options.language = value_or<std::string>(command, "language", current_locale_identifier());
  options.system = value_or(command, "system", true);
  options.mode = value_or<std::string>(command, "mode", "local");
  // The mode is checked before anything about the meeting's state.
  if (options.mode != "local" && options.mode != "cloud") {
    output::error("bad_command", "invalid recognition mode");
    return;
  }
  if (auto it = command.find("audioDirectory"); it != command.end() && it->is_string()) {
    options.audio_directory = it->get<std::string>();
  }
  options.follow_tolk_mute = value_or(command, "followTolkMute", false);
  if (auto it = command.find("callApps"); it != command.end()) options.call_apps = *it;
  meeting->start(std::move(options));
}

}  // namespace

std::string current_locale_identifier() {
  // Without a locale of its own (unset, "C", "POSIX") the user counts as US English.
  return meeting_audio::current_locale_identifier().value_or("en_US");
}

void handle_command(const CommandLine& line, const std::shared_ptr<Meeting>& meeting) {
  if (line.too_long) {
    bad_command(line.text);
    return;
  }
  json command = json::parse(line.text, nullptr, /*allow_exceptions=*/false);
  if (command.is_discarded() || !command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) {
    bad_command(line.text);
    return;
  }
  const std::string cmd = command["cmd"].get<std::string>();
  if (cmd == "permissions" || cmd == "request") {
    bool request = cmd == "request";
    meeting_audio::run_on_worker_pool([request] {
      auto speech = make_local_speech();
      output::emit(permissions_message(request, speech.get()));
    });
  } else if (cmd == "languages") {
    meeting_audio::run_on_worker_pool([] {
      auto speech = make_local_speech();
      output::emit(languages_message(speech.get()));
    });
  } else if (cmd == "start") {
    handle_start(command, meeting);
  } else if (cmd == "pause") {
    meeting->pause(value_or(command, "paused", true));
  } else if (cmd == "stop") {
    meeting_audio::main_queue().async([meeting] { meeting->stop(); });
  } else if (cmd == "watch") {
    start_input_watch();
  } else if (cmd == "calendars") {
    calendar_queue().async([query = calendar_query(command)] {
      auto store = make_calendar_store();
      output::emit(calendars_message(*store, query, static_cast<int64_t>(std::time(nullptr))));
    });
  } else {
    bad_command(cmd);
  }
}

}  // namespace quillet::recorder
