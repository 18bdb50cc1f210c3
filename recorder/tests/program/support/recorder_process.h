#pragma once
// Runs the real quillet-recorder with piped standard streams.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::recorder::testing {

using namespace std::chrono_literals;

class RecorderProcess {
 public:
  // `env` entries are added to (or replace in) the test's own environment.
  explicit RecorderProcess(const std::map<std::string, std::string>& env = {});
  ~RecorderProcess();

  void send(const std::string& line);  // a line feed is added
  void send_raw(const std::string& bytes);
  void close_stdin();
  void close_stdout();  // the reader goes away

  // The next line of standard output, or nothing when none came in time (or at the end).
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = 5s);
  // The next message that is not a "level" line (levels are kept in `levels()`).
  std::optional<nlohmann::json> next_message(std::chrono::milliseconds timeout = 5s);
  // Reads messages until one satisfies `match`; the skipped ones stay in `seen()`.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout = 10s);
  std::optional<nlohmann::json> wait_for_type(const std::string& type, std::chrono::milliseconds timeout = 10s);

  // Every line left until the end of output; then the exit code (-1 when killed).
  std::vector<std::string> read_rest(std::chrono::milliseconds timeout = 10s);
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);

  const std::vector<nlohmann::json>& levels() const { return levels_; }
  const std::vector<nlohmann::json>& seen() const { return seen_; }
  std::string stderr_text();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffer_;
  bool eof_ = false;
  std::optional<int> exit_code_;
  std::vector<nlohmann::json> levels_;
  std::vector<nlohmann::json> seen_;
};

}  // namespace quillet::recorder::testing
