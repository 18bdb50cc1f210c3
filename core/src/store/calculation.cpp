/*
 * Decides whether a calculator note's new state should take over the calculation results of its
 * previous state. keep_calculation requires both states to be calculator notes with the same
 * trimmed text. It asks valid_calculation whether each state's calculation still fits that text.
 * When the new state's own calculation is missing, invalid or older by ratesFetchedAt, the
 * previous calculation is copied into the new note's data.
 */
#include "store/calculation.h"

#include "store/trim.h"

#include <algorithm>
#include <optional>

namespace quillet::store {

namespace {

// The note's calculation when it is valid for the note's text.
const json::Value* valid_calculation(const api::models::Note& note) {
  if (!note.data || !note.data->is_object()) return nullptr;
  auto found = note.data->find("calculation");
  if (found == note.data->end() || !found->is_object()) return nullptr;
  const json::Value& calc = *found;
  auto version = calc.find("version");
  // Only version 2 counts; a missing version, a non-integer one or any other number means there is
  // no usable calculation.
  if (version == calc.end() || !version->is_number_integer() || version->get<int64_t>() != 2) return nullptr;
  std::string_view text = trim_space(note.text);
  auto calc_text = calc.find("text");
  if (calc_text == calc.end() || !calc_text->is_string() || calc_text->get_ref<const std::string&>() != text) {
    return nullptr;
  }
  auto results = calc.find("results");
  if (results == calc.end() || !results->is_array()) return nullptr;
  // There must be one result per line of the trimmed text: "1+1\n2*3" has one newline, so exactly
  // two results are needed, each a string or null.
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (results->size() != lines) return nullptr;
  for (const json::Value& item : *results) {
    if (!item.is_string() && !item.is_null()) return nullptr;
  }
  return &calc;
}

std::optional<base::DateTime> rates_fetched_at(const json::Value& calc) {
  auto found = calc.find("ratesFetchedAt");
  if (found == calc.end() || !found->is_string()) return std::nullopt;
  auto parsed = base::DateTime::parse(found->get_ref<const std::string&>());
  // A timestamp that does not parse is treated like a missing one.
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool is_calculator(const api::models::Note& note) { return note.type && *note.type == "calculator"; }

}  // namespace

void keep_calculation(api::models::Note& note, const api::models::Note* previous) {
  if (!previous || !is_calculator(note) || !is_calculator(*previous)) return;
  if (trim_space(note.text) != trim_space(previous->text)) return;
  const json::Value* previous_calc = valid_calculation(*previous);
  if (!previous_calc) return;
  if (const json::Value* own = valid_calculation(note)) {
    auto own_at = rates_fetched_at(*own);
    auto previous_at = rates_fetched_at(*previous_calc);
    // When neither calculation has a timestamp, the note's own valid calculation stands.
    if (!own_at && !previous_at) return;
    // The own calculation is kept when the previous one has no timestamp, or an earlier or equal
    // one. With own 10:00 and previous 09:00 the own stays; with own absent and previous 09:00 it
    // is replaced.
    if (own_at && (!previous_at || *previous_at <= *own_at)) return;
  }
  // Data of another kind than an object is left alone: it has no place for a calculation.
  if (note.data && !note.data->is_object() && !note.data->is_null()) return;
  // Missing or null data becomes an empty object, so the calculation has somewhere to go.
  if (!note.data || note.data->is_null()) note.data = json::Value::object();
  (*note.data)["calculation"] = *previous_calc;
}

}  // namespace quillet::store
