// A scripted stand-in for the recorder program in the recorder control tests
// and the whole-program window tests. FAKE_RECORDER_MODE picks the script;
// every script first reads one command line from standard input. The
// recording scripts ("meeting_*") answer a "start" line; what they write is
// described beside each.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex output;  // scripts that talk from two threads

void say(const std::string& line) {
  std::lock_guard lock(output);
  std::cout << line << '\n' << std::flush;
}

void wait_for_end_of_input() {
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
}

// The descriptors open in this process, besides the one listing them.
std::string open_descriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return list;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == dirfd(dir)) continue;
    list += (list.empty() ? "" : ",") + name;
  }
  closedir(dir);
  return list;
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value of a text member of a compact JSON line (no escapes inside).
std::string text_member(const std::string& line, const std::string& key) {
  auto at = line.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  return line.substr(at, line.find('"', at) - at);
}

void started(const std::string& command) {
  say(R"({"type":"started","system":false,"micGate":"open","command":)" + json_text(command) + "}");
}

void levels(int windows, double level) {
  for (int i = 0; i < windows * 10; ++i) say(R"({"type":"level","me":)" + std::to_string(level) + R"(,"them":0})");
}

// A cloud chunk in the start's audio folder, as the recorder writes them.
void chunk(const std::string& command) {
  std::string dir = text_member(command, "audioDirectory");
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/0.wav") << "RIFF";
  std::ofstream(dir + "/0.json") << R"({"seq":0})";
  say(R"({"type":"audio","seq":0})");
}

// Answers "pause" lines with "paused" and "stop" with the flush and the
// exit; the end of its input ends it too.
void follow_commands(bool answer_stop) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find("\"pause\"") != std::string::npos) {
      bool paused = line.find("true") != std::string::npos;
      say(std::string(R"({"type":"paused","reason":"user","paused":)") + (paused ? "true" : "false") + "}");
    } else if (line.find("\"stop\"") != std::string::npos) {
      if (!answer_stop) {
        for (;;) pause();  // silent and alive: only a kill ends it
      }
      // The flush ends the last utterance: one more segment after "stop".
      say(R"({"type":"state","state":"flushing"})");
      say(R"({"type":"segment","seq":2,"speaker":"me","startMs":900,"endMs":1500,"text":"goodbye"})");
      say(R"({"type":"stopped"})");
      return;
    }
  }
}

// Talks like a meeting until "stop": levels ten times a second that rise and
// fall, and a transcript line a second ("line 1", "line 2", ...) that
// alternates between the speakers; nothing while paused.
void live_meeting(const std::string& command) {
  started(command);
  std::atomic<bool> paused = false, stopping = false;
  std::thread talk([&] {
    for (int tick = 0, line = 0; !stopping; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (paused) continue;
      const double me = (tick % 10) / 10.0, them = 0.9 - me;
      say(R"({"type":"level","me":)" + std::to_string(me) + R"(,"them":)" + std::to_string(them) + "}");
      if (tick % 10 != 9) continue;
      ++line;
      say(R"({"type":"segment","seq":)" + std::to_string(line) + R"(,"speaker":")" + (line % 2 ? "me" : "them") +
          R"(","startMs":)" + std::to_string(line * 1000) + R"(,"endMs":)" + std::to_string(line * 1000 + 900) +
          R"(,"text":"line )" + std::to_string(line) + "\"}");
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find("\"pause\"") != std::string::npos) {
      paused = line.find("true") != std::string::npos;
      say(std::string(R"({"type":"paused","reason":"user","paused":)") + (paused ? "true" : "false") + "}");
    } else if (line.find("\"stop\"") != std::string::npos) {
      break;
    }
  }
  stopping = true;
  talk.join();
  say(R"({"type":"state","state":"flushing"})");
  say(R"({"type":"stopped"})");
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const char* mode_env = std::getenv("FAKE_RECORDER_MODE");
  std::string mode = mode_env ? mode_env : "";
  std::string command;
  std::getline(std::cin, command);

  if (mode == "answer") {
    // Noise before the awaited line: a line that is not JSON, one of another type.
    say("not json at all");
    say("[1,2]");
    say(R"({"type":"warning","message":"low disk"})");
    say(R"({"type":"permissions","microphone":"granted","screen":"denied"})");
    wait_for_end_of_input();
  } else if (mode == "echo") {
    // Every question's answer type, with the command line as it came: in
    // "line", and in "engine", a member that both answers pass on to the pages.
    for (const char* type : {"permissions", "languages"})
      say(std::string(R"({"type":")") + type + R"(","line":)" + json_text(command) + R"(,"engine":)" +
          json_text(command) + "}");
    wait_for_end_of_input();
  } else if (mode == "error_exit") {
    say(R"({"type":"error","message":"no device"})");
  } else if (mode == "error_stay" || mode == "late") {
    say(R"({"type":"error","message":"no device"})");
    std::this_thread::sleep_for(std::chrono::seconds(mode == "late" ? 2 : 3600));
    say(R"({"type":"permissions"})");
    wait_for_end_of_input();
  } else if (mode == "stubborn") {
    // Answers, then ignores the end of its input.
    say(R"({"type":"permissions"})");
    for (;;) pause();
  } else if (mode == "flood") {
    // Three mebibytes without a line break on both pipes, a line that is not
    // UTF-8, then the answer.
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 48; ++i) {
      std::cout << chunk;
      std::cerr << chunk;
    }
    std::cout << '\n' << R"({"type":"permissions","bad":")" << "\xff\xfe" << "\"}\n";
    std::cerr << "\n\xff\xfe not text\n" << std::flush;
    say(R"({"type":"permissions","ok":true})");
    wait_for_end_of_input();
  } else if (mode == "calendars") {
    // Appends the command line to FAKE_RECORDER_LOG, then answers with the
    // one line held in FAKE_RECORDER_ANSWER (a file).
    std::ofstream(std::getenv("FAKE_RECORDER_LOG"), std::ios::app) << command << '\n';
    std::string answer;
    std::ifstream answer_file(std::getenv("FAKE_RECORDER_ANSWER"));
    std::getline(answer_file, answer);
    say(answer);
    wait_for_end_of_input();
  } else if (mode == "watch" || mode == "watch_stubborn") {
    // Appends the command line to FAKE_RECORDER_LOG, writes every line of the
    // file FAKE_RECORDER_ANSWER, then waits for the end of its input
    // ("watch_stubborn": ignores it and runs on).
    std::ofstream(std::getenv("FAKE_RECORDER_LOG"), std::ios::app) << command << '\n';
    std::ifstream answer_file(std::getenv("FAKE_RECORDER_ANSWER"));
    for (std::string answer; std::getline(answer_file, answer);) say(answer);
    if (mode == "watch_stubborn") {
      for (;;) pause();
    }
    wait_for_end_of_input();
  } else if (mode == "calendars_or_meeting") {
    // The calendar question answered as "calendars" does; a start answered
    // with "started", then commands followed as "meeting" does.
    if (command.find("\"cmd\":\"calendars\"") != std::string::npos) {
      std::string answer;
      std::ifstream answer_file(std::getenv("FAKE_RECORDER_ANSWER"));
      std::getline(answer_file, answer);
      say(answer);
      wait_for_end_of_input();
    } else {
      started(command);
      follow_commands(true);
    }
  } else if (mode == "deep") {
    // An answer nested 300,000 levels deep (600 KB, under the line cap),
    // then a plain one.
    const std::size_t depth = 300000;
    std::cout << R"({"type":"permissions","deep":)" << std::string(depth, '[') << std::string(depth, ']') << "}\n";
    say(R"({"type":"permissions","ok":true})");
    wait_for_end_of_input();
  } else if (mode == "meeting") {
    // Records: levels, a transcript segment, a chunk; then follows commands.
    started(command);
    levels(2, 0.5);
    say(R"({"type":"segment","seq":1,"speaker":"me","startMs":0,"endMs":900,"text":"hello there"})");
    say(R"({"type":"partial","speaker":"them","text":"how are"})");
    chunk(command);
    say(R"({"type":"warning","code":"system_unavailable"})");
    follow_commands(true);
  } else if (mode == "meeting_crash") {
    // Starts, writes a level line and dies without being asked.
    started(command);
    levels(1, 0.2);
    return 3;
  } else if (mode == "meeting_silent_stop") {
    // Falls silent at "stop" and never exits.
    started(command);
    follow_commands(false);
  } else if (mode == "meeting_quiet") {
    // Two windows with sound, then bursts of quiet windows (FAKE_QUIET_WINDOWS,
    // comma-separated), each after a breath of 0.3 s.
    started(command);
    levels(2, 0.6);
    std::string bursts = std::getenv("FAKE_QUIET_WINDOWS");
    for (std::size_t at = 0; at < bursts.size();) {
      std::size_t comma = bursts.find(',', at);
      if (comma == std::string::npos) comma = bursts.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      levels(std::stoi(bursts.substr(at, comma - at)), 0.1);
      at = comma + 1;
    }
    follow_commands(true);
  } else if (mode == "meeting_never_started") {
    // Writes a chunk but never reports "started".
    chunk(command);
    for (;;) pause();
  } else if (mode == "meeting_capture_error") {
    // Starts, then loses its microphone and ends.
    started(command);
    levels(1, 0.3);
    say(R"({"type":"error","code":"mic_lost","message":"the microphone went away"})");
  } else if (mode == "meeting_sleeps") {
    // Follows commands; the first pause is followed by the machine's sleep
    // and wake, after which the recorder records again by itself.
    started(command);
    bool slept = false;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find("\"pause\"") != std::string::npos) {
        const bool paused = line.find("true") != std::string::npos;
        say(std::string(R"({"type":"paused","reason":"user","paused":)") + (paused ? "true" : "false") + "}");
        if (paused && !slept) {
          slept = true;
          say(R"({"type":"paused","reason":"sleep","paused":true})");
          say(R"({"type":"paused","reason":"wake","paused":false,"sleptMs":5000})");
        }
      } else if (line.find("\"stop\"") != std::string::npos) {
        say(R"({"type":"stopped"})");
        break;
      }
    }
  } else if (mode == "meeting_error") {
    // Refuses the start and keeps running until its input ends.
    say(R"({"type":"error","code":"mic_denied","message":"no microphone"})");
    wait_for_end_of_input();
  } else if (mode == "meeting_closed_output") {
    // Starts, then closes its output and lives on.
    started(command);
    std::fclose(stdout);
    ::close(STDOUT_FILENO);
    for (;;) pause();
  } else if (mode == "meeting_live") {
    live_meeting(command);
  } else if (mode == "descriptors") {
    say(R"({"type":"descriptors","open":")" + open_descriptors() + "\"}");
    wait_for_end_of_input();
  }
  return 0;
}
