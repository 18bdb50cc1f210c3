#pragma once
// The JSON value form: a tree whose objects keep their members sorted by key
// (byte order) and cannot hold a key twice.
#include <nlohmann/json.hpp>

namespace quillet::json {

using Value = nlohmann::json;

// Strict equality: same kind and same content. Unlike Value's operator==, an
// integer never equals a floating-point number (1 and 1.0 differ).
bool same(const Value& a, const Value& b);

}  // namespace quillet::json
