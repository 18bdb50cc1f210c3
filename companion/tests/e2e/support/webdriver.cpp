#include "support/webdriver.h"

#include "test_server.h"

#include <httplib.h>

#include <thread>

namespace quillet::e2e {

using nlohmann::json;
using namespace std::chrono_literals;

WebDriver::WebDriver(const std::map<std::string, std::string>& environment) {
  const int port = testing::unused_port();
  driver_ = std::make_unique<Process>("/usr/bin/WebKitWebDriver", environment,
                                      std::vector<std::string>{"--port=" + std::to_string(port)});
  // Ready once it answers its status route.
  const bool up = eventually([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(2s);
    auto answer = client.Get("/status");
    return answer && answer->status == 200;
  }, 10s);
  if (up) port_ = port;
}

WebDriver::~WebDriver() { end(); }

bool WebDriver::eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

json WebDriver::call(const std::string& method, const std::string& path, const json& body) {
  // Bounded, so that a driver that stops answering fails the test instead of outliving it.
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(path == "/session" ? 40s : 15s);
  httplib::Result answer = method == "GET"      ? client.Get(path)
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Post(path, body.dump(), "application/json");
  if (!answer) return json{{"value", {{"error", "no answer"}, {"message", httplib::to_string(answer.error())}}}};
  auto parsed = json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded()) return json{{"value", {{"error", "not JSON"}, {"message", answer->body}}}};
  return parsed;
}

bool WebDriver::start(const std::string& binary) {
  if (!ready()) {
    error_ = "the driver did not start";
    return false;
  }
  json capabilities = {{"capabilities",
                        {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", json::array()}}}}}}}};
  json answer = call("POST", "/session", capabilities);
  const json& value = answer["value"];
  if (!value.is_object() || !value.contains("sessionId")) {
    error_ = answer.dump();
    return false;
  }
  session_ = value["sessionId"].get<std::string>();
  return true;
}

json WebDriver::run_async(const std::string& body) {
  json request = {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", json::array()}};
  return call("POST", "/session/" + session_ + "/execute/async", request)["value"];
}

std::vector<std::string> WebDriver::window_handles() {
  json value = call("GET", "/session/" + session_ + "/window/handles")["value"];
  std::vector<std::string> handles;
  if (value.is_array())
    for (const auto& h : value) handles.push_back(h.get<std::string>());
  return handles;
}

void WebDriver::switch_to(const std::string& handle) {
  call("POST", "/session/" + session_ + "/window", json{{"handle", handle}});
}

std::string WebDriver::url() {
  json value = call("GET", "/session/" + session_ + "/url")["value"];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

void WebDriver::end() {
  if (!session_.empty()) call("DELETE", "/session/" + session_);
  session_.clear();
}

}  // namespace quillet::e2e
