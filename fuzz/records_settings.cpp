// Settings and shortcuts.json readers on arbitrary text.
#include "round_trip.h"
#include "app/settings.h"
#include "shortcuts/shortcuts.h"

#include <cstddef>
#include <cstdint>

using namespace quillet;

// Three checks: settings text round-trips; a partial merge of the input into the settings it was
// read from keeps hotkeys and workspaces; and shortcuts.json round-trips through read_document and
// write_document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::round_trip(
      input, [](std::string_view text) { return settings::Settings::from_json(text); },
      [](const settings::Settings& s) { return s.to_pretty_json(); });
  if (auto s = settings::Settings::from_json(input)) {
    // A partial object never changes the hotkeys or the workspaces.
    if (auto value = json::parse_value(input)) {
      // The same input serves as the partial object, applied to the settings just read from it;
      // when the merge fails, nothing is checked.
      auto merged = s->with_partial(*value);
      if (merged) fuzz::check(merged->hotkey == s->hotkey && merged->workspaces == s->workspaces);
    }
  }
  fuzz::round_trip(
      input, [](std::string_view text) { return shortcuts::read_document(text); },
      [](const shortcuts::Document& d) { return shortcuts::write_document(d); });
  return 0;
}
