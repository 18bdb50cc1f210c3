// What the server knows of meetings to come: the horizon of the user's dated
// notes and a meeting note's preparation.
//
// The horizon is worked out from the library's meeting notes: a note of type
// "meeting" outside the trash whose data holds "scheduledAt" (an RFC 3339
// time) is a row dated by that text's own date and time of day (the stand-in
// knows no time zone of its users, so the offset the time was written in
// stands in for it). Rows of today and later are "upcoming", earlier ones
// "past"; both in date and time order, within a week either side of "today".
#include "server.h"

#include <chrono>
#include <optional>
#include <regex>

namespace quillet::test_server {
namespace {

constexpr int kHorizonDays = 7;

// Days since the epoch of a "YYYY-MM-DD" text, or none.
std::optional<int> day_number(const std::string& text) {
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2}))");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(std::stoi(m[1])), std::chrono::month(std::stoul(m[2])),
                                    std::chrono::day(std::stoul(m[3]))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch().count();
}

struct HorizonRow {
  int days_away;
  std::string time;
  Json row;
};

// The row of one note, or none when the note is no dated meeting.
std::optional<HorizonRow> row_of(const std::string& id, const Json& note, int today) {
  if (note.contains("deletedAt") && !note["deletedAt"].is_null()) return std::nullopt;
  if (note.value("type", Json()) != "meeting") return std::nullopt;
  const Json data = note.value("data", Json::object());
  if (!data.is_object() || !data.contains("scheduledAt") || !data["scheduledAt"].is_string()) return std::nullopt;
  static const std::regex form(R"((\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}):\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))");
  std::smatch m;
  const std::string at = data["scheduledAt"];
  if (!std::regex_match(at, m, form)) return std::nullopt;
  auto day = day_number(m[1]);
  if (!day) return std::nullopt;
  const int days_away = *day - today;
  if (days_away < -kHorizonDays || days_away > kHorizonDays) return std::nullopt;
  Json row{{"kind", "meeting"}, {"daysAway", days_away}, {"date", m[1].str()}, {"time", m[2].str()},
           {"noteId", id}};
  if (data.contains("title") && data["title"].is_string()) row["label"] = data["title"];
  return HorizonRow{days_away, m[2].str(), std::move(row)};
}

}  // namespace

void install_planning_routes(httplib::Server& http, State& state) {
  http.Get("/api/notes/horizon", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    auto today = day_number(req.get_param_value("today"));
    if (!today) return reply_error(res, 400, "today must be a date (YYYY-MM-DD)");
    std::vector<HorizonRow> rows;
    {
      std::lock_guard lock(state.mutex);
      for (const auto& [id, note] : library_for(state, *user, req).notes) {
        if (auto row = row_of(id, note, *today)) rows.push_back(std::move(*row));
      }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const HorizonRow& a, const HorizonRow& b) {
      return std::tie(a.days_away, a.time) < std::tie(b.days_away, b.time);
    });
    Json upcoming = Json::array();
    Json past = Json::array();
    for (auto& row : rows) (row.days_away >= 0 ? upcoming : past).push_back(std::move(row.row));
    reply_json(res, 200, Json{{"upcoming", std::move(upcoming)}, {"past", std::move(past)}});
  });

  // A meeting note's preparation: what a test set for it, else
  // {"status": "none"}; 404 for a note the library does not hold.
  http.Get(R"(/api/notes/([^/]+)/meeting/prep)", [&state](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(state, req, res);
    if (!user) return;
    const std::string id = req.matches[1];
    std::lock_guard lock(state.mutex);
    if (!library_for(state, *user, req).notes.contains(id)) return reply_error(res, 404, "not found");
    auto it = state.meeting_preps.find(id);
    reply_json(res, 200, it != state.meeting_preps.end() ? it->second : Json{{"status", "none"}});
  });

  // POST /__control/meeting-prep {"noteId", "prep"}: the answer for that note from now on.
  http.Post("/__control/meeting-prep", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !body->contains("noteId") || !(*body)["noteId"].is_string() || !body->contains("prep")) {
      return reply_error(res, 400, "\"noteId\" and \"prep\" are required");
    }
    std::lock_guard lock(state.mutex);
    state.meeting_preps[(*body)["noteId"].get<std::string>()] = (*body)["prep"];
    reply_json(res, 200, Json::object());
  });
}

}  // namespace quillet::test_server
