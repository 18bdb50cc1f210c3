// The three-way merge on arbitrary input: three texts (or three JSON values)
// cut from the input at NUL bytes. The merge must return, never throw, give
// back the one changed side when the other is unchanged, and keep valid
// UTF-8 valid.
#include "base/utf8.h"
#include "json/node.h"
#include "json/value.h"
#include "store/durable.h"
#include "round_trip.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quillet;

namespace {

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = base::utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void check_text(std::string_view base, std::string_view local, std::string_view current) {
  using store::durable::merge_text;
  std::string merged = merge_text(base, local, current);
  fuzz::check(merge_text(base, local, base) == local);
  fuzz::check(merge_text(base, base, current) == current);
  if (valid_utf8(base) && valid_utf8(local) && valid_utf8(current)) fuzz::check(valid_utf8(merged));
}

void check_value(std::string_view base_text, std::string_view local_text, std::string_view current_text,
                 std::string_view path) {
  auto base = json::parse_value(base_text);
  auto local = json::parse_value(local_text);
  auto current = json::parse_value(current_text);
  if (!base || !local || !current) return;
  using store::durable::merge_value;
  json::Value merged = merge_value(*base, *local, *current, path);
  fuzz::check(json::same(merge_value(*base, *local, *base, path), *local));
  fuzz::check(json::same(merge_value(*base, *base, *current, path), *current));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    parts[i] = input.substr(0, cut);
    input.remove_prefix(cut + 1);
  }
  parts[2] = input;
  check_text(parts[0], parts[1], parts[2]);
  static constexpr std::string_view kPaths[] = {"", "tags", "tasks", "images", "mediaRefs", "text", "item"};
  check_value(parts[0], parts[1], parts[2], kPaths[size % std::size(kPaths)]);
  return 0;
}
