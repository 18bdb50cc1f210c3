// quillet-recorder: reads one JSON command per line on standard input and writes
// one JSON message per line on standard output. Always exits with code 0.

#include <csignal>
#include <thread>
#include <unistd.h>

#include "MeetingAudio/dispatch.h"
#include "MeetingAudio/output.h"
#include "QuilletRecorder/command_reader.h"
#include "QuilletRecorder/dispatcher.h"
#include "QuilletRecorder/local_speech.h"
#include "QuilletRecorder/meeting.h"
#include "QuilletRecorder/permissions.h"
#include "QuilletRecorder/pulse_mic_capture.h"
#include "QuilletRecorder/sleep_watch.h"

using namespace quillet;
using namespace quillet::recorder;
namespace output = meeting_audio::output;

namespace {

[[noreturn]] void exit_process() {
  output::flush();
  ::_exit(0);
}

}  // namespace

int main() {
  // A closed standard output must not kill us; the line writer treats it as the end of input.
  std::signal(SIGPIPE, SIG_IGN);

  Meeting::Services services;
  services.microphone_permission = microphone_permission;
  services.make_capture = [] { return std::make_unique<PulseMicCapture>(); };
  services.local_speech = make_local_speech;
  services.exit_process = exit_process;
  // The sleep watch starts after the meeting; a recording cannot begin before it does.
  auto sleep_watch = std::make_shared<std::unique_ptr<SleepWatch>>();
  services.recording_changed = [sleep_watch](bool recording) {
    if (*sleep_watch) (*sleep_watch)->hold(recording);
  };
  std::shared_ptr<Meeting> meeting = Meeting::create(std::move(services));

  auto stop = [meeting] { meeting_audio::main_queue().async([meeting] { meeting->stop(); }); };
  output::set_closed_handler(stop);

  auto watch = SleepWatch::start(
      [meeting](bool asleep, SleepWatch::Done done) {
        meeting_audio::main_queue().async([meeting, asleep, done] { meeting->sleep(asleep, done); });
      },
      [](const std::string& text) { output::log(text); });
  if (watch) {
    *sleep_watch = std::move(*watch);
  } else {
    output::log("sleep and wake not followed: " + watch.error());
  }

  std::thread([meeting, stop] {
    read_commands(
        STDIN_FILENO,
        [meeting](CommandLine line) {
          meeting_audio::main_queue().async([meeting, line = std::move(line)] { handle_command(line, meeting); });
        },
        stop);
  }).detach();

  meeting_audio::run_main_queue();
}
