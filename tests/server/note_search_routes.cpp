// The meeting-note search behind calendar views: GET /api/notes with
// "type", "limit" and any number of "l.calendarKey" values. Answers
// {"notes": [...]}: the library's notes outside the trash whose "type"
// matches and whose "data"."calendarKey" is one of the keys, in id order, at
// most "limit" (100 by default, 1 to 1000).
#include "server.h"

#include <algorithm>
#include <set>

namespace quillet::test_server {

void install_note_search_routes(httplib::Server& http, State& state) {
  http.Get("/api/notes", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    std::size_t limit = 100;
    if (req.has_param("limit")) {
      const std::string text = req.get_param_value("limit");
      if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), ::isdigit) ||
          std::stoul(text) < 1 || std::stoul(text) > 1000) {
        return reply_error(res, 400, "limit must be 1 to 1000");
      }
      limit = std::stoul(text);
    }
    std::set<std::string> keys;
    for (std::size_t i = 0; i < req.get_param_value_count("l.calendarKey"); ++i) {
      keys.insert(req.get_param_value("l.calendarKey", i));
    }
    const std::string type = req.get_param_value("type");
    std::lock_guard lock(state.mutex);
    Json notes = Json::array();
    for (const auto& [id, note] : library_for(state, *user, req).notes) {
      if (notes.size() >= limit) break;
      if (note.contains("deletedAt") && !note["deletedAt"].is_null()) continue;
      if (!type.empty() && note.value("type", Json()) != type) continue;
      const Json data = note.value("data", Json::object());
      if (!data.is_object() || !data.contains("calendarKey") || !data["calendarKey"].is_string()) continue;
      if (!keys.contains(data["calendarKey"].get<std::string>())) continue;
      notes.push_back(note);
    }
    reply_json(res, 200, Json{{"notes", std::move(notes)}});
  });
}

}  // namespace quillet::test_server
