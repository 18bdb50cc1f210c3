#include "calendar/meeting_data.h"

#include "api/body_text.h"
#include "base/date_time.h"
#include "calendar/invitation.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace quillet::calendar {
namespace {

constexpr int32_t kLargestOffsetMinutes = 18 * 60;

// The start as local wall time "YYYY-MM-DDTHH:MM", or none when it does not parse.
std::optional<std::string> local_start(std::string_view scheduled_at, int32_t offset_minutes) {
  auto start = base::DateTime::parse(scheduled_at);
  if (!start) return std::nullopt;
  int32_t offset = std::clamp(offset_minutes, -kLargestOffsetMinutes, kLargestOffsetMinutes);
  auto text = start->with_offset(offset * 60).to_rfc3339();
  if (!text) return std::nullopt;
  return text->substr(0, 16);
}

bool absent(const json::Value& data, const char* key) {
  auto it = data.find(key);
  return it == data.end() || it->is_null();
}

// The six fields that the calendar owns, with their values for this event.
std::array<std::pair<const char*, std::optional<json::Value>>, 6> calendar_values(const Event& event,
                                                                                  int32_t offset_minutes) {
  auto title = api::trim_white(event.title);
  auto invitation = event.notes ? invitation_text(*event.notes) : std::nullopt;
  auto start = local_start(event.scheduled_at, offset_minutes);
  auto present = [](const auto& value) -> std::optional<json::Value> {
    if (!value) return std::nullopt;
    return json::Value(*value);
  };
  return {{
      {"title", title.empty() ? std::nullopt : std::optional<json::Value>(std::string(title))},
      {"scheduledAt", present(start)},
      {"lengthMin", json::Value(event.length_min)},
      {"link", present(event.link)},
      {"participants", event.participants.empty() ? std::nullopt
                                                  : std::optional<json::Value>(json::Value(event.participants))},
      {"invitation", present(invitation)},
  }};
}

}  // namespace

std::string field_digest(const json::Value* value) {
  const std::string text = value ? value->dump(-1, ' ', false, json::Value::error_handler_t::replace) : "null";
  // Lower-case hexadecimal SHA-256.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

api::models::NoteInput merge_event(api::models::NoteInput input, const Event& event, int32_t offset_minutes) {
  json::Value data = input.data && input.data->is_object() ? *input.data : json::Value::object();
  if (auto status = data.find("status"); status != data.end() && status->is_string() &&
                                          !status->get_ref<const std::string&>().empty()) {
    return input;
  }

  const json::Value* remembered = nullptr;
  if (auto fields = data.find("calendarFields"); fields != data.end() && fields->is_object()) remembered = &*fields;

  json::Value digests = json::Value::object();
  for (auto& [key, value] : calendar_values(event, offset_minutes)) {
    const json::Value* old = absent(data, key) ? nullptr : &data[key];
    bool ours;
    auto entry = remembered ? remembered->find(key) : json::Value::const_iterator{};
    if (remembered && entry != remembered->end() && entry->is_string()) {
      // Unchanged since the last copy: still the calendar's (a deleted value stays deleted).
      ours = field_digest(old) == entry->get_ref<const std::string&>();
    } else {
      ours = old == nullptr;
    }
    if (ours) {
      if (value) {
        data[key] = *value;
      } else {
        data.erase(key);
      }
    }
    digests[key] = field_digest(value ? &*value : nullptr);
  }
  data["calendarKey"] = event.key;
  if (event.series) {
    data["calendarSeries"] = *event.series;
  } else {
    data.erase("calendarSeries");
  }
  data["calendarFields"] = std::move(digests);
  input.data = std::move(data);
  return input;
}

}  // namespace quillet::calendar
