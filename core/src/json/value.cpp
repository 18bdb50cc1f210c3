/*
 * Compares two values recursively, applying the integer-versus-float rule at every depth.
 */
#include "json/value.h"

namespace quillet::json {

bool same(const Value& a, const Value& b) {
  using T = Value::value_t;
  auto integer_kind = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  // Signed and unsigned integers count as one kind and compare by value.
  if (integer_kind(a.type()) && integer_kind(b.type())) return a == b;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    case T::object: {
      if (a.size() != b.size()) return false;
      auto ib = b.begin();
      // Both objects iterate in key order, so equal objects line up member by member.
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace quillet::json
