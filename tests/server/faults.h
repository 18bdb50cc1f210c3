#pragma once
// Faults that tests arm on a route: an answer of their choosing, a delay, a
// connection dropped before or after the route did its work, or a body that
// stalls or never ends, for the next N matching requests.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quillet::test_server {

struct Fault {
  std::string method;  // empty: any method
  std::string path;    // exact path, or a prefix when it ends in "*"
  int count = 1;       // how many requests it applies to
  int after = 0;       // matching requests it lets pass before its first hit
  double chance = 1;   // the share of matching requests it hits (a hit uses one of `count`)
  int delay_ms = 0;
  bool drop = false;        // close the connection instead of answering; the route does not run
  bool drop_after = false;  // the route runs (its change is stored), then the answer is lost
  bool stall = false;       // send the head and `body`, then nothing for `stall_ms`
  int stall_ms = 120000;
  bool endless = false;     // send the head and `body`, then bytes without a line feed until the client leaves
  std::optional<int> status;  // answer with this instead of the route's answer
  std::string body;
  // A large answer built here rather than sent to the control route: `body`,
  // then `repeat_text` `repeat_count` times, then `body_end`.
  std::string repeat_text;
  std::size_t repeat_count = 0;
  std::string body_end;
  bool gzip = false;  // the answer's body gzip-compressed, with "Content-Encoding: gzip"
  std::string content_type = "application/json";
};

class Faults {
 public:
  // Reads a fault from its JSON form; nullopt when it is not one.
  static std::optional<Fault> from_json(const nlohmann::json& j);
  void add(Fault f);
  void clear();
  // Seeds the draws of faults with a "chance", so that a run can be repeated.
  void seed(std::uint64_t seed);
  // Takes one use of the first fault that matches.
  std::optional<Fault> take(const std::string& method, const std::string& path);
  // Answers the request as the fault says; false when the route is to run after all.
  static bool answer(const Fault& f, httplib::Response& res);

 private:
  std::mutex mutex_;
  std::vector<Fault> faults_;
  std::mt19937_64 draws_{std::random_device{}()};
};

}  // namespace quillet::test_server
