/*
 * Builds the calendars message: the list of calendars and, from the chosen ones, upcoming events
 * as JSON with bounded text. calendars_message asks the store for permission, then calendars, then
 * events in a window around now. It filters and sorts those events and passes each to event_value.
 * event_value derives a hashed key, the title, the length, participants, meeting link and notes.
 * Calendar text goes through clean before it is written, and length limits cut at user-perceived
 * character boundaries so that no character is split.
 */
#include "QuilletRecorder/calendar_snapshot.h"

#include <openssl/sha.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <set>

#include "QuilletRecorder/echo_text.h"

namespace quillet::recorder {

using nlohmann::json;

namespace {

// One hour back and seven days ahead of now, in seconds, bound the event query.
constexpr int64_t kWindowBack = 3600;
constexpr int64_t kWindowAhead = 604800;
constexpr size_t kMaxParticipants = 50;
// Byte limit on the participants array's compact JSON, measured as json_size counts it.
constexpr size_t kMaxParticipantJson = 3000;

// Google Meet; Zoom (two); Microsoft Teams (three); Webex.
constexpr std::array<const char*, 7> kMeetingDomains = {
    "meet.google.com", "zoom.us", "zoomgov.com", "teams.microsoft.com", "teams.live.com", "teams.microsoft.us",
    "webex.com"};

// Calendar text is someone else's: malformed UTF-8 becomes U+FFFD so the line can be written.
std::string clean(const std::string& text) { return echo_text(text, std::string::npos); }

// White space and line breaks removed from both ends.
std::string trimmed(const std::string& text) {
  // Decodes one code point at byte offset `at` and sets `next` to where the following one starts.
  // Malformed bytes decode as negative and count as not white space.
  auto is_space_at = [&](size_t at, size_t& next) {
    UChar32 c;
    int32_t i = static_cast<int32_t>(at);
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    next = static_cast<size_t>(i);
    return c >= 0 && u_isUWhiteSpace(c);
  };
  size_t begin = 0;
  size_t next = 0;
  while (begin < text.size() && is_space_at(begin, next)) begin = next;
  // From the end: find the last code point that is not a space.
  size_t end = begin;
  // Scans every code point from begin and moves end past each one that is not a space, so trailing
  // spaces fall outside. E.g. "  ab  " gives begin 2 and end 4, hence "ab".
  for (size_t at = begin; at < text.size(); at = next) {
    if (!is_space_at(at, next)) end = next;
  }
  return text.substr(begin, end - begin);
}

// Boundaries of user-perceived characters, as UTF-8 byte offsets (the end included).
std::vector<size_t> character_ends(const std::string& text) {
  std::vector<size_t> ends;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator, every byte counts as a character end.
  if (U_FAILURE(status) || !it) {
    for (size_t i = 1; i <= text.size(); ++i) ends.push_back(i);
    return ends;
  }
  it->setText(unicode);
  size_t bytes = 0;
  int32_t previous = it->first();
  // The break iterator works in UTF-16 units, so each cluster's code points are measured again in
  // UTF-8 bytes to give offsets into the original string. E.g. precomposed "é" then "a" gives ends
  // {2, 3}.
  for (int32_t boundary = it->next(); boundary != icu::BreakIterator::DONE; boundary = it->next()) {
    for (int32_t i = previous; i < boundary;) {
      UChar32 c = unicode.char32At(i);
      bytes += static_cast<size_t>(U8_LENGTH(c));
      i += U16_LENGTH(c);
    }
    ends.push_back(bytes);
    previous = boundary;
  }
  return ends;
}

std::string first_characters(const std::string& text, size_t count) {
  std::vector<size_t> ends = character_ends(text);
  // Text of no more than `count` characters is returned whole.
  if (ends.size() <= count) return text;
  return text.substr(0, ends[count - 1]);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool starts_with_ci(const std::string& text, size_t at, const char* prefix) {
  std::string p(prefix);
  // Only ASCII letters are folded, which is enough for the scheme prefixes it is used with.
  return text.size() - at >= p.size() && lower_ascii(text.substr(at, p.size())) == p;
}

// The lower-cased host of an http(s) URL, "" when it has none or it is malformed.
std::string host_of(const std::string& url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "";
  size_t begin = scheme_end + 3;
  size_t end = url.find_first_of("/?#", begin);
  // E.g. an authority of "user:pw@Host:8080" loses everything up to the last "@" and from the
  // first ":", leaving "host".
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  // user:password@host:port — what comes before the last "@" is not the host.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (auto colon = authority.find(':'); colon != std::string::npos) authority = authority.substr(0, colon);
  std::string host = lower_ascii(authority);
  if (host.empty()) return "";
  // A host holding anything but lower-case ASCII letters, digits, dots and hyphens is rejected,
  // including non-ASCII names.
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return "";
  }
  return host;
}

bool is_meeting_host(const std::string& host) {
  for (const char* domain : kMeetingDomains) {
    std::string d(domain);
    // A host matches a listed domain d exactly, or as a subdomain ending in "." plus d; e.g. "x.d"
    // matches, "xd" does not.
    if (host == d) return true;
    if (host.size() > d.size() + 1 && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
        host[host.size() - d.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Every http(s) URL written in `text`, in order.
std::vector<std::string> links_in(const std::string& text) {
  std::vector<std::string> links;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!starts_with_ci(text, i, "http://") && !starts_with_ci(text, i, "https://")) continue;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0)) continue;
    size_t end = i;
    while (end < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[end]);
      // The link stops at white space, control bytes, DEL and characters that cannot appear
      // unescaped in a URL.
      if (c <= ' ' || c == 0x7F || std::string_view("<>\"'`{}|\\^").find(static_cast<char>(c)) != std::string::npos) {
        break;
      }
      ++end;
    }
    // Punctuation that closes a sentence is not part of the link.
    while (end > i && std::string_view(".,;:!?)]").find(text[end - 1]) != std::string::npos) --end;
    links.push_back(text.substr(i, end - i));
    // Scanning resumes after the link, so no link is found again inside another.
    i = end;
  }
  return links;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; "" when an escape is malformed or the result is not UTF-8.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after "%": e.g. "a%4" ends too early and gives "".
    if (i + 2 >= text.size()) return "";
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return "";
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Decoded bytes that clean would alter are not valid UTF-8, so the whole result is dropped.
  return clean(out) == out ? out : "";
}

// Compact JSON size as the platform writer counts it: "/" is written as "\/".
size_t json_size(const json& value) {
  std::string text = value.dump();
  // E.g. {"a":"x/y"} dumps to 11 bytes and counts as 12.
  return text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '/'));
}

std::string iso_utc(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  // gmtime_r fills in UTC fields, which is why the format ends in a literal Z.
  gmtime_r(&t, &parts);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

// Collects attendees, then the organizer, as named entries, drops duplicates, and cuts the list to
// the size and count limits, reporting how many were cut in `omitted`.
json participants_of(const EventDetails& event, int64_t& omitted) {
  std::vector<const Participant*> candidates;
  for (const auto& attendee : event.attendees) candidates.push_back(&attendee);
  if (event.organizer) candidates.push_back(&*event.organizer);
  json list = json::array();
  std::set<std::string> emails;
  for (const Participant* p : candidates) {
    // The current user, rooms, resources and anyone who declined are never listed.
    if (p->current_user || p->room || p->resource || p->declined) continue;
    std::string email;
    // The mailto: prefix is matched case-insensitively; the address after it is percent-decoded
    // and becomes "" if decoding fails.
    if (lower_ascii(p->url.substr(0, 7)) == "mailto:") email = percent_decoded(clean(p->url).substr(7));
    std::string name = trimmed(clean(p->name));
    if (name.empty() && email.empty()) continue;
    // Duplicate addresses, compared in lower case, are dropped and the first one kept, so an
    // attendee wins over the organizer. Entries with no address are never treated as duplicates.
    if (!email.empty() && !emails.insert(lower_ascii(email)).second) continue;
    // The name falls back to the address and is cut to 200 bytes.
    json entry = {{"name", bounded(name.empty() ? email : name, 200)}, {"invited", true}};
    // An address without "@" or over 254 bytes is not written, though it still named and
    // deduplicated the entry.
    if (!email.empty() && email.size() <= 254 && email.find('@') != std::string::npos) {
      entry["email"] = lower_ascii(email);
    }
    list.push_back(std::move(entry));
  }
  size_t built = list.size();
  // The longest run of entries from the first whose compact JSON stays within
  // the limit: an array's size is its entries' sizes, the commas between them
  // and its two brackets (measuring each entry once, not the list again after
  // each entry dropped, which grew with the square of a long guest list).
  size_t fitting = 0;
  // E.g. entries of 1000 bytes each: the size goes 2, 1002, 2003 and then 3004, which exceeds
  // 3000, so fitting stays at 2 and the third entry is erased.
  for (size_t size = 2; fitting < list.size(); ++fitting) {
    size += json_size(list[fitting]) + (fitting > 0 ? 1 : 0);
    if (size > kMaxParticipantJson) break;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(fitting), list.end());
  while (list.size() > kMaxParticipants) list.erase(list.size() - 1);
  // The count cap runs after the size cut and keeps the first 50; omitted counts entries dropped
  // by either limit, not participants skipped earlier.
  omitted = static_cast<int64_t>(built - list.size());
  return list;
}

// True when the current user's own attendee entry is marked declined.
bool declined_by_me(const EventDetails& event) {
  return std::any_of(event.attendees.begin(), event.attendees.end(),
                     [](const Participant& p) { return p.current_user && p.declined; });
}

}  // namespace

// The first meeting link wins, searching the texts in the given order and each text from left to
// right.
std::optional<std::string> meeting_link(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    for (const auto& link : links_in(text)) {
      if (is_meeting_host(host_of(link))) return link;
    }
  }
  return std::nullopt;
}

bool is_meeting(const EventDetails& event, bool birthdays) {
  // Events of a birthday calendar are never meetings.
  if (birthdays) return false;
  if (meeting_link({event.url, event.location, event.notes})) return true;
  // Without a link, any attendee or organizer who is not the current user, a room or a resource
  // makes the event a meeting.
  auto other = [](const Participant& p) { return !p.current_user && !p.room && !p.resource; };
  return std::any_of(event.attendees.begin(), event.attendees.end(), other) ||
         (event.organizer && other(*event.organizer));
}

std::string event_key(const std::string& calendar_id, const std::string& item_id,
                      std::optional<int64_t> occurrence) {
  // The hash input is the calendar id and the item id, each followed by a newline, then the
  // occurrence or "single".
  std::string text = calendar_id + "\n" + item_id + "\n";
  if (occurrence) {
    char number[64];
    // The occurrence is written as a fixed-notation double, with ".0" added when no dot appears;
    // e.g. 42 becomes "42.0".
    auto result = std::to_chars(number, number + sizeof number, static_cast<double>(*occurrence),
                                std::chars_format::fixed);
    std::string written(number, result.ptr);
    if (written.find('.') == std::string::npos) written += ".0";
    text += written;
  } else {
    text += "single";
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two lower-case hex digits, 64 characters in all.
  for (unsigned char byte : digest) {
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

std::string bounded(const std::string& text, size_t bytes) {
  // Keeps the longest run of whole characters within `bytes`; e.g. "aé" with 2 bytes has ends {1,
  // 3} and gives "a". A first character longer than the limit gives "".
  if (text.size() <= bytes) return text;
  size_t fit = 0;
  for (size_t end : character_ends(text)) {
    if (end > bytes) break;
    fit = end;
  }
  return text.substr(0, fit);
}

json event_value(const CalendarEvent& occurrence_of) {
  const EventDetails& event = *occurrence_of.details;
  std::optional<int64_t> occurrence;
  // A series event is keyed by its occurrence, or by its start when that is absent; a single event
  // is keyed with "single".
  if (event.in_series) occurrence = occurrence_of.occurrence ? *occurrence_of.occurrence : occurrence_of.start;
  // Length is in whole minutes, capped at 720, and anything under 6 is written as 5.
  int64_t length = (occurrence_of.end - occurrence_of.start) / 60;
  if (length > 720) length = 720;
  if (length < 6) length = 5;
  int64_t omitted = 0;
  json value = {
      {"key", event_key(event.calendar_id, event.item_id, occurrence)},
      {"calendarId", clean(event.calendar_id)},
      {"title", first_characters(clean(event.title), 150)},
      {"scheduledAt", iso_utc(occurrence_of.start)},
      {"lengthMin", length},
  };
  value["participants"] = participants_of(event, omitted);
  value["participantsOmitted"] = omitted;
  if (event.in_series) value["series"] = event_key(event.calendar_id, event.item_id, std::nullopt);
  // The link is looked for in the cleaned texts, and a link over 2000 bytes is left out rather
  // than cut.
  if (auto link = meeting_link({clean(event.url), clean(event.location), clean(event.notes)});
      link && link->size() <= 2000) {
    value["link"] = *link;
  }
  // Notes are trimmed and kept to 8000 bytes; empty notes are left out.
  if (std::string notes = trimmed(clean(event.notes)); !notes.empty()) value["notes"] = bounded(notes, 8000);
  return value;
}

json calendars_message(CalendarStore& store, const CalendarQuery& query, int64_t now) {
  std::string permission = store.permission();
  if (permission != "granted") {
    // Without granted permission, the store's permission text is still sent, with both lists
    // empty.
    return {{"type", "calendars"}, {"permission", permission}, {"calendars", json::array()}, {"events", json::array()}};
  }
  std::vector<CalendarInfo> all = store.calendars();
  std::vector<CalendarInfo> chosen;
  for (const auto& calendar : all) {
    // An exclusion list, when present, takes every calendar not on it and ignores the selection;
    // without one, only the selected calendars are taken.
    bool take = query.excluded ? std::find(query.excluded->begin(), query.excluded->end(), calendar.id) ==
                                     query.excluded->end()
                               : std::find(query.selected.begin(), query.selected.end(), calendar.id) !=
                                     query.selected.end();
    if (take) chosen.push_back(calendar);
  }
  std::vector<CalendarEvent> kept;
  // With no calendar chosen, the store is not asked for events.
  if (!chosen.empty()) {
    for (auto& event : store.events(chosen, now - kWindowBack, now + kWindowAhead)) {
      const EventDetails& details = *event.details;
      auto calendar = std::find_if(chosen.begin(), chosen.end(),
                                   [&](const CalendarInfo& c) { return c.id == details.calendar_id; });
      // An event whose calendar is not among the chosen ones counts as not coming from a birthday
      // calendar.
      bool birthdays = calendar != chosen.end() && calendar->birthdays;
      // All-day, cancelled, already ended and declined events are dropped; an event still under
      // way is kept.
      if (details.all_day || details.cancelled || event.end <= now || declined_by_me(details)) continue;
      if (query.meetings_only && !is_meeting(details, birthdays)) continue;
      kept.push_back(std::move(event));
    }
    // The stable sort keeps the store's order among events that share a start time.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
  }
  json calendars = json::array();
  // The calendar list holds every calendar, chosen or not.
  for (const auto& c : all) {
    calendars.push_back({{"id", clean(c.id)}, {"name", clean(c.name)}, {"source", clean(c.source)}, {"color", c.color}});
  }
  json events = json::array();
  // After sorting, events past kMaxEvents are not written.
  for (size_t i = 0; i < kept.size() && i < kMaxEvents; ++i) events.push_back(event_value(kept[i]));
  return {{"type", "calendars"}, {"permission", "granted"}, {"calendars", calendars}, {"events", events}};
}

}  // namespace quillet::recorder
