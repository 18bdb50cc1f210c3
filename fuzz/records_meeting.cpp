// Meeting journal record, diagnostic envelope and planned event readers on arbitrary text.
#include "calendar/event.h"
#include "meeting/pending.h"
#include "meeting/record.h"
#include "round_trip.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::round_trip(
      input, [](std::string_view text) { return meeting::Record::from_json(text); },
      [](const meeting::Record& r) { return r.to_json(); });
  fuzz::round_trip(
      input, [](std::string_view text) { return meeting::telemetry::Pending::from_json(text); },
      [](const meeting::telemetry::Pending& p) { return p.to_json(); });
  // The same with the required keys given, so the other members get read.
  std::string with_required = R"({"clientId":"c","owner":"o","startedAt":"s",)";
  with_required.append(input);
  with_required += "}";
  fuzz::round_trip(
      with_required, [](std::string_view text) { return meeting::Record::from_json(text); },
      [](const meeting::Record& r) { return r.to_json(); });
  if (auto value = json::parse_value(input)) {
    // An event's written form reads again, minus its notes, to the same text.
    if (auto event = calendar::Event::from_value(*value)) {
      std::string text = event->to_json();
      auto again = calendar::Event::from_value(json::parse_value(text).value());
      fuzz::check(static_cast<bool>(again));
      fuzz::check(again->to_json() == text);
    }
  }
  return 0;
}
