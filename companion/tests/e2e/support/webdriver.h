#pragma once
// A WebDriver client for end-to-end tests of the real program: starts
// WebKitWebDriver on a free loopback port and speaks the W3C protocol to it.
// The driver launches the program itself, with the driver's environment, so
// that what the program needs (QUILLET_AUTOMATION=1, the server's address)
// is given to the driver. Run inside an e2e::Session.
#include "support/session.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::e2e {

class WebDriver {
 public:
  explicit WebDriver(const std::map<std::string, std::string>& environment);
  ~WebDriver();  // ends a session still open, then the driver
  bool ready() const { return port_ > 0; }

  // Starts a session whose browser is the program at `binary`; false when it
  // did not start (the driver's answer is in last_error()).
  bool start(const std::string& binary);
  const std::string& last_error() const { return error_; }

  // Runs an async script in the current window's page: the script calls
  // `done(value)` (the last argument) with its result.
  nlohmann::json run_async(const std::string& body);
  std::vector<std::string> window_handles();
  void switch_to(const std::string& handle);
  std::string url();
  void end();
  // The lines that the driver and the program it launched wrote to standard error.
  std::vector<std::string> log() { return driver_ ? driver_->lines() : std::vector<std::string>{}; }

  // Waits until `check` holds (polling every 100 ms) or the limit passes.
  static bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit);

 private:
  nlohmann::json call(const std::string& method, const std::string& path,
                      const nlohmann::json& body = nlohmann::json::object());
  int port_ = 0;
  std::unique_ptr<Process> driver_;
  std::string session_;
  std::string error_;
};

}  // namespace quillet::e2e
