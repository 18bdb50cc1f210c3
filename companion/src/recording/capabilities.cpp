/*
 * Chooses between cloud and local recognition for a recording. CapabilitiesCache::get asks the
 * server for meeting capabilities and reuses an answer for up to a minute while the credentials
 * stay the same, under an async lock, so concurrent callers wait for a single request. Each fresh
 * answer's cloud offer is remembered per owner in a JSON file beside the settings. recording_mode
 * falls back to that file when the server is slow or unreachable.
 */
#include "recording/capabilities.h"

#include "runtime/coroutine_warnings.h"
#include "app/state.h"
#include "base/file_replace.h"
#include "base/log.h"
#include "json/node.h"
#include "recording/note.h"
#include "recording/meetings.h"
#include "runtime/time.h"

namespace quillet::recording_setup {
namespace fs = std::filesystem;

runtime::Task<api::ApiResult<json::Value>> CapabilitiesCache::get(const api::ApiClient& client) {
  // Held across the request, so callers that arrive during a fetch then find its result.
  auto guard = co_await lock_.lock();
  if (entry_ && api::ApiClient::same_credentials(entry_->client, client) &&
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - entry_->at) <
          std::chrono::seconds(60)) {
    co_return entry_->answer;
  }
  const api::ApiClient asking = client.snapshot_in(client.workspace());
  auto answer = co_await api::send_json(asking, "GET", "/api/meetings/capabilities", std::nullopt, std::nullopt);
  // Failures are not stored, so the next call asks again.
  if (!answer) co_return tl::unexpected(answer.error());
  entry_ = Entry{std::chrono::steady_clock::now(), client.snapshot_in(client.workspace()), *answer};
  co_return answer;
}

namespace {

fs::path capabilities_path(const fs::path& settings_path) {
  return settings_path.parent_path() / "meeting-capabilities.json";
}

}  // namespace

std::map<std::string, bool> load_capabilities_file(const fs::path& settings_path) {
  std::map<std::string, bool> offers;
  auto text = base::read_file(capabilities_path(settings_path));
  if (!text) return offers;
  auto value = json::parse_value(*text);
  if (!value || !value->is_object()) return offers;
  for (const auto& [owner, cloud] : value->items()) {
    // One non-boolean value discards the whole file, not just that owner.
    if (!cloud.is_boolean()) return {};
    offers[owner] = cloud.get<bool>();
  }
  return offers;
}

std::optional<bool> known_cloud(const fs::path& settings_path, std::string_view owner) {
  auto offers = load_capabilities_file(settings_path);
  if (auto it = offers.find(std::string(owner)); it != offers.end()) return it->second;
  return std::nullopt;
}

void remember_cloud(const fs::path& settings_path, std::string_view owner, bool cloud) {
  auto offers = load_capabilities_file(settings_path);
  auto [it, added] = offers.try_emplace(std::string(owner), cloud);
  // Nothing is written when the stored value already matches.
  if (!added && it->second == cloud) return;
  it->second = cloud;
  // Through a temporary file: a crash must not leave a torn file behind.
  auto path = capabilities_path(settings_path);
  (void)base::replace_file(path, fs::path(path).concat(".tmp"), json::Value(offers).dump());
}

bool offers_cloud(const json::Value& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("cloud");
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

runtime::Task<tl::expected<Mode, error::IpcError>> recording_mode(App& app, const settings::Settings& settings,
                                                                 const api::ApiClient& client,
                                                                 const std::string& owner,
                                                                 std::chrono::steady_clock::duration wait) {
  // A recognition_mode other than "local" or "cloud" lets the server's offer decide without
  // demanding cloud.
  const bool demand_cloud = settings.recognition_mode == "cloud";
  if (settings.recognition_mode == "local") co_return Mode{"local", false};
  const fs::path& settings_path = app.state.settings_path();
  // An empty result means the wait ran out, which is handled like an unreachable server.
  auto answer = co_await runtime::with_timeout(wait, app.state.meetings().capabilities.get(client));
  bool offered = false;
  bool fallback = false;
  if (answer && *answer) {
    offered = offers_cloud(**answer);
    remember_cloud(settings_path, owner, offered);
  } else if (!answer || recorder::unreachable_failure(answer->error())) {
    if (auto known = known_cloud(settings_path, owner)) {
      offered = *known;
    } else {
      offered = demand_cloud;
      fallback = true;
    }
  } else {
    // Other server errors neither read nor update the remembered offer.
    fallback = true;
  }
  if (offered) co_return Mode{"cloud", false};
  if (demand_cloud) co_return tl::unexpected(error::IpcError::recorder("cloud_unavailable"));
  // fallback marks a local mode chosen without a definite answer from the server.
  co_return Mode{"local", fallback};
}

runtime::Task<tl::expected<json::Value, error::IpcError>> meeting_capabilities(App& app) {
  if (!app.state.owner()) co_return tl::unexpected(error::IpcError::unauthorized());
  const api::ApiClient client = app.state.client().snapshot_in(app.state.client().workspace());
  auto answer = co_await app.state.meetings().capabilities.get(client);
  if (!answer) co_return tl::unexpected(error::IpcError::from_api(answer.error()));
  // If the credentials changed during the wait, the answer belongs to another session and is
  // withheld.
  if (!api::ApiClient::same_credentials(client, app.state.client())) {
    co_return tl::unexpected(error::IpcError::unauthorized());
  }
  // The owner is read again after the wait, and the offer is remembered only if someone is still
  // signed in.
  if (auto owner = app.state.owner()) remember_cloud(app.state.settings_path(), *owner, offers_cloud(*answer));
  co_return std::move(*answer);
}

}  // namespace quillet::recording_setup
