#pragma once
// Helpers for record writers: put(w, value) writes any field type, and
// member / member_if write a key with its value (member_if only when set).
// W is a TextWriter or a ValueWriter.
#include "base/date_time.h"
#include "json/value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::json {

template <typename W>
void put(W& w, const std::string& v) { w.string(v); }
template <typename W>
void put(W& w, const char* v) { w.string(v); }
template <typename W>
void put(W& w, bool v) { w.boolean(v); }
template <typename W>
void put(W& w, int64_t v) { w.integer(v); }
template <typename W>
void put(W& w, int32_t v) { w.integer(v); }
template <typename W>
void put(W& w, uint32_t v) { w.integer(v); }
template <typename W>
void put(W& w, uint64_t v) { w.uinteger(v); }
template <typename W>
void put(W& w, double v) { w.number(v); }
template <typename W>
void put(W& w, const Value& v) { w.value(v); }
template <typename W>
void put(W& w, const base::DateTime& v) { w.date_time(v); }

template <typename W, typename Record>
  requires requires(const Record& r, W& w) { r.write_to(w); }
void put(W& w, const Record& r) { r.write_to(w); }

template <typename W, typename T>
void put(W& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) put(w, item);
  w.end_array();
}

template <typename W, typename T>
void put(W& w, const std::map<std::string, T>& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    put(w, value);
  }
  w.end_object();
}

// An absent optional is written as null (use member_if to leave the key out).
template <typename W, typename T>
void put(W& w, const std::optional<T>& v) {
  if (v) put(w, *v);
  else w.null();
}

template <typename W, typename T>
void member(W& w, std::string_view key, const T& value) {
  w.key(key);
  put(w, value);
}

template <typename W, typename T>
void member_if(W& w, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  w.key(key);
  put(w, *value);
}

}  // namespace quillet::json
