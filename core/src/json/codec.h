#pragma once
// The four entry points every record offers, on top of its own
// `static Status read_node(const Node&, T&)` and `template <class W> void write_to(W&) const`:
//   T::from_json(text), T::from_value(value)        read one record (object or array form)
//   r.to_json(out)                                   append compact text to `out`
//   r.to_json(), r.to_value()                        compact text / value form
// Used inside the record's definition: QUILLET_JSON_RECORD(Link)
#include "json/read.h"
#include "json/record.h"
#include "json/writer.h"

#include <string>
#include <string_view>

#define QUILLET_JSON_RECORD(Type)                                                         \
  static ::quillet::json::Result<Type> from_json(std::string_view text) {                \
    return ::quillet::json::read_text<Type>(text);                                       \
  }                                                                                       \
  static ::quillet::json::Result<Type> from_value(const ::quillet::json::Value& value) { \
    return ::quillet::json::read_value<Type>(value);                                     \
  }                                                                                       \
  ::quillet::json::Status to_json(std::string& out) const {                              \
    ::quillet::json::TextWriter writer(out);                                             \
    write_to(writer);                                                                     \
    return writer.result();                                                               \
  }                                                                                       \
  ::quillet::json::Result<std::string> to_json() const {                                 \
    return ::quillet::json::record_to_text(*this);                                       \
  }                                                                                       \
  ::quillet::json::Result<::quillet::json::Value> to_value() const {                     \
    return ::quillet::json::record_to_value(*this);                                      \
  }
