#include "QuilletRecorder/eds_calendars.h"

#include <gio/gio.h>
#include <libecal/libecal.h>

#include <cctype>
#include <ctime>
#include <set>
#include <thread>

#include "MeetingAudio/output.h"
#include "QuilletRecorder/ics_calendars.h"

namespace quillet::recorder {

namespace {

constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
constexpr guint32 kConnectSeconds = 10;  // for a calendar whose account is still connecting
constexpr int kBusCallMs = 2000;

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using SourcePtr = std::unique_ptr<ESource, Unref>;
using ClientPtr = std::unique_ptr<EClient, Unref>;

void log_error(const std::string& what, GError*& error) {
  meeting_audio::output::log("calendars: " + what + ": " + (error ? error->message : "unknown error"));
  g_clear_error(&error);
}

std::string text_of(const gchar* text) { return text ? text : ""; }

// "#rrggbb" in lower case, or "" for any other form.
std::string color_text(const gchar* color) {
  std::string text = text_of(color);
  if (text.size() != 7 || text[0] != '#') return "";
  for (size_t i = 1; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return "";
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

std::string utc_time(int64_t t) {
  time_t seconds = static_cast<time_t>(t);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

void append_component(std::string& text, ICalComponent* component) {
  gchar* ical = i_cal_component_as_ical_string(component);
  if (ical) text += ical;
  g_free(ical);
}

// The time zone names that the components' times refer to ("TZID=" values).
std::set<std::string> zone_names(const std::string& text) {
  std::set<std::string> names;
  for (size_t at = text.find("TZID="); at != std::string::npos; at = text.find("TZID=", at)) {
    at += 5;
    size_t end;
    if (at < text.size() && text[at] == '"') {
      end = text.find('"', ++at);
    } else {
      end = text.find_first_of(":;\r\n", at);
    }
    if (end == std::string::npos) break;
    names.insert(text.substr(at, end - at));
    at = end;
  }
  return names;
}

// The definitions of those zones, as the calendar keeps them.
std::string zone_definitions(ECalClient* client, const std::string& components) {
  std::string text;
  for (const std::string& name : zone_names(components)) {
    ICalTimezone* zone = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_timezone_sync(client, name.c_str(), &zone, nullptr, &error) || !zone) {
      g_clear_error(&error);
      continue;
    }
    if (ICalComponent* definition = i_cal_timezone_get_component(zone)) {
      append_component(text, definition);
      g_object_unref(definition);
    }
  }
  return text;
}

// The calendar's own address (the account's), without "mailto:".
std::string owner_address(EClient* client) {
  gchar* address = nullptr;
  if (!e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address, nullptr,
                                          nullptr)) {
    return "";
  }
  std::string text = text_of(address);
  g_free(address);
  if (g_ascii_strncasecmp(text.c_str(), "mailto:", 7) == 0) text.erase(0, 7);
  return text;
}

// The events of one calendar that occur in the window as one iCalendar text: a
// recurring event comes with every changed occurrence of its series, so that
// an occurrence moved out of the window is not shown at its old time.
std::string window_text(ECalClient* client, int64_t from, int64_t to) {
  const std::string query = "(occur-in-time-range? (make-time \"" + utc_time(from) + "\") (make-time \"" +
                            utc_time(to) + "\"))";
  GSList* found = nullptr;
  GError* error = nullptr;
  if (!e_cal_client_get_object_list_sync(client, query.c_str(), &found, nullptr, &error)) {
    log_error("reading events", error);
    return "";
  }
  std::string body;
  std::set<std::string> series;
  for (GSList* item = found; item; item = item->next) {
    auto* component = static_cast<ICalComponent*>(item->data);
    if (!e_cal_util_component_has_recurrences(component) && !e_cal_util_component_is_instance(component)) {
      append_component(body, component);
      continue;
    }
    std::string uid = text_of(i_cal_component_get_uid(component));
    if (!series.insert(uid).second) continue;
    GSList* whole = nullptr;
    if (!e_cal_client_get_objects_for_uid_sync(client, uid.c_str(), &whole, nullptr, &error)) {
      log_error("reading a series", error);
      append_component(body, component);
      continue;
    }
    for (GSList* part = whole; part; part = part->next) {
      append_component(body, e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(part->data)));
    }
    g_slist_free_full(whole, g_object_unref);
  }
  g_slist_free_full(found, g_object_unref);
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + zone_definitions(client, body) + body + "END:VCALENDAR\r\n";
}

}  // namespace

// The service's client objects finish some of their work (answers that open a
// calendar, for one) on GLib's default main context, which nothing else in this
// program runs: a thread of our own runs it while the store is in use.
struct EdsCalendars::Registry {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread pump{[loop = loop] { g_main_loop_run(loop); }};
  ESourceRegistry* registry = nullptr;

  ~Registry() {
    if (registry) g_object_unref(registry);
    // Asked through the loop itself, so that a pump that has not started yet
    // still ends.
    g_idle_add(
        [](gpointer running) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(running));
          return G_SOURCE_REMOVE;
        },
        loop);
    pump.join();
    g_main_loop_unref(loop);
  }
};

bool calendar_service_running() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kRegistryName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

EdsCalendars::EdsCalendars() : registry_(std::make_unique<Registry>()) {
  GError* error = nullptr;
  registry_->registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry_->registry) log_error("the calendar service", error);
}

EdsCalendars::~EdsCalendars() = default;

std::string EdsCalendars::permission() { return registry_->registry ? "granted" : "denied"; }

std::vector<CalendarInfo> EdsCalendars::calendars() {
  std::vector<CalendarInfo> out;
  ESourceRegistry* registry = registry_->registry;
  if (!registry) return out;
  GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
  sources = g_list_sort(sources, reinterpret_cast<GCompareFunc>(e_source_compare_by_display_name));
  for (GList* item = sources; item; item = item->next) {
    auto* source = static_cast<ESource*>(item->data);
    CalendarInfo info;
    info.id = text_of(e_source_get_uid(source));
    info.name = text_of(e_source_get_display_name(source));
    if (const gchar* parent_uid = e_source_get_parent(source)) {
      SourcePtr parent(e_source_registry_ref_source(registry, parent_uid));
      if (parent) info.source = text_of(e_source_get_display_name(parent.get()));
    }
    auto* calendar = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
    info.color = color_text(e_source_selectable_get_color(E_SOURCE_SELECTABLE(calendar)));
    // The address book's birthdays and anniversaries appear as a calendar of the "contacts" backend.
    info.birthdays = text_of(e_source_backend_get_backend_name(E_SOURCE_BACKEND(calendar))) == "contacts";
    out.push_back(std::move(info));
  }
  g_list_free_full(sources, g_object_unref);
  return out;
}

std::vector<CalendarEvent> EdsCalendars::events(const std::vector<CalendarInfo>& calendars, int64_t from,
                                                int64_t to) {
  std::vector<CalendarEvent> out;
  ESourceRegistry* registry = registry_->registry;
  if (!registry) return out;
  for (const auto& calendar : calendars) {
    SourcePtr source(e_source_registry_ref_source(registry, calendar.id.c_str()));
    if (!source) continue;
    GError* error = nullptr;
    ClientPtr client(
        e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kConnectSeconds, nullptr, &error));
    if (!client) {
      log_error("opening calendar " + calendar.name, error);
      continue;
    }
    std::string text = window_text(E_CAL_CLIENT(client.get()), from, to);
    auto found = ics_occurrences(text, calendar.id, owner_address(client.get()), from, to);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

}  // namespace quillet::recorder
