#pragma once
// What the server offers for meetings, and the recognition mode a start
// picks from it. The answer is kept for a minute per account (credentials);
// the last known cloud offer of every account is remembered in
// meeting-capabilities.json beside settings.json, for the times the server
// cannot answer.
#include "api/client.h"
#include "app/app.h"
#include "commands/error.h"
#include "json/value.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"
#include "app/settings.h"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::recording_setup {

// The one kept answer: when it came, the client that asked, the answer.
class CapabilitiesCache {
 public:
  explicit CapabilitiesCache(asio::any_io_executor executor) : lock_(std::move(executor)) {}
  // The kept answer when it is under 60 whole seconds old and was fetched
  // with the same credentials; else GET /api/meetings/capabilities (calls
  // queue behind each other). A failure keeps the old entry.
  runtime::Task<api::ApiResult<json::Value>> get(const api::ApiClient& client);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    api::ApiClient client;
    json::Value answer;
  };
  runtime::AsyncMutex lock_;
  std::optional<Entry> entry_;
};

// The remembered offers: owner id -> cloud offered. A missing or unreadable
// file is an empty map.
std::map<std::string, bool> load_capabilities_file(const std::filesystem::path& settings_path);
std::optional<bool> known_cloud(const std::filesystem::path& settings_path, std::string_view owner);
// Writes the file (through a temporary file) only when the value changes.
void remember_cloud(const std::filesystem::path& settings_path, std::string_view owner, bool cloud);

// True for the answer's "cloud" being exactly the JSON value true.
bool offers_cloud(const json::Value& answer);

struct Mode {
  std::string mode;  // "local" or "cloud"
  bool fallback = false;
};

// The mode of a start by the recognitionMode setting and the server's offer
// (asked within `wait`); "cloud" not offered with the setting "cloud" is the
// recorder error "cloud_unavailable".
runtime::Task<tl::expected<Mode, error::IpcError>> recording_mode(App& app, const settings::Settings& settings,
                                                                 const api::ApiClient& client,
                                                                 const std::string& owner,
                                                                 std::chrono::steady_clock::duration wait);

// The page command "meeting_capabilities".
runtime::Task<tl::expected<json::Value, error::IpcError>> meeting_capabilities(App& app);

}  // namespace quillet::recording_setup
