// Note, NoteInput and Mutation readers on arbitrary text.
#include "api/models/note.h"
#include "api/models/note_input.h"
#include "api/models/outbox.h"
#include "round_trip.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace quillet;
using namespace quillet::api::models;

namespace {

template <typename T>
void check_record(std::string_view input) {
  fuzz::round_trip(
      input, [](std::string_view text) { return T::from_json(text); },
      [](const T& record) { return record.to_json().value(); });
  // The value form reads back to the same record.
  if (auto record = T::from_json(input)) {
    auto value = record->to_value();
    fuzz::check(static_cast<bool>(value));
    auto again = T::from_value(*value);
    fuzz::check(static_cast<bool>(again));
    fuzz::check(again->to_json().value() == record->to_json().value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_record<Note>(input);
  check_record<NoteInput>(input);
  check_record<Mutation>(input);
  // Most inputs miss a note's required keys; give them those so the fuzzer
  // spends its time on the other members.
  std::string with_required =
      R"({"id":"i","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",)"
      R"("activityAt":"2024-01-01T00:00:00Z",)";
  with_required.append(input);
  with_required += "}";
  check_record<Note>(with_required);
  check_record<Mutation>(R"({"operationId":"o","noteId":"n","kind":"update","note":)" + with_required + "}");
  return 0;
}
