// The two parses of a text agree: the value tree built directly is the one
// converted from the document form, and both refuse the same texts with the
// same message and position.
#include "json/node.h"
#include "round_trip.h"

#include <cstddef>
#include <cstdint>

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto node = json::parse(input);
  auto value = json::parse_value(input);
  fuzz::check(node.has_value() == value.has_value());
  if (node) {
    fuzz::check(json::same(json::to_value(*node), *value));
  } else {
    fuzz::check(node.error().display() == value.error().display());
  }
  return 0;
}
