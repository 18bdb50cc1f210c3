// A scripted stand-in for the recorder program in the recorder control tests.
// FAKE_RECORDER_MODE picks the script; every script first reads one command
// line from standard input.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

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

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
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
    // Every question's answer type, with the command line as it came.
    for (const char* type : {"permissions", "languages"})
      say(std::string(R"({"type":")") + type + R"(","line":)" + quoted(command) + "}");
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
  } else if (mode == "descriptors") {
    say(R"({"type":"descriptors","open":")" + open_descriptors() + "\"}");
    wait_for_end_of_input();
  }
  return 0;
}
