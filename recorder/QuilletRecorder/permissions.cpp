#include "QuilletRecorder/permissions.h"

#include <fstream>
#include <sys/utsname.h>

#include "QuilletRecorder/local_speech.h"
#include "QuilletRecorder/mute_watch.h"
#include "QuilletRecorder/pulse_connection.h"
#include "QuilletRecorder/pulse_tap.h"

namespace quillet::recorder {

std::string microphone_permission(bool /*request*/) {
  auto connection = PulseConnection::connect("quillet-recorder permissions", std::chrono::seconds(3));
  return connection ? "granted" : "denied";
}

std::string system_audio_state() {
  // Whether the other side can be recorded is known only once a recording tries;
  // without a monitor of the default sink it never can be.
  auto connection = PulseConnection::connect("quillet-recorder permissions", std::chrono::seconds(3));
  return connection && !default_sink_monitor(**connection).empty() ? "unknown" : "unsupported";
}

std::string os_version_text() {
  std::string pretty;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      pretty = line.substr(12);
      if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'')) {
        pretty = pretty.substr(1, pretty.size() - 2);
      }
    }
  }
  utsname name{};
  std::string kernel = uname(&name) == 0 ? std::string(name.sysname) + " " + name.release : "";
  if (pretty.empty()) return kernel;
  return kernel.empty() ? pretty : pretty + " (" + kernel + ")";
}

nlohmann::json permissions_message(bool request, LocalSpeech* speech) {
  // The microphone first, then speech: never two questions at once.
  std::string mic = microphone_permission(request);
  std::string speech_state = speech ? speech->permission(request) : "denied";
  return {
      {"type", "permissions"},
      {"mic", mic},
      {"speech", speech_state},
      {"system", system_audio_state()},
      {"engine", speech ? speech->engine() : std::string(kLocalEngineName)},
      {"os", os_version_text()},
      {"accessibility", accessibility_enabled() ? "granted" : "denied"},
  };
}

}  // namespace quillet::recorder
