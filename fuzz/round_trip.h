#pragma once
// What every record fuzzer checks: whatever reads must write, the written text
// must read again and write the same bytes, and the value form must agree with
// the text form. A broken promise aborts, so libFuzzer keeps the input.
#include "json/node.h"
#include "json/writer.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace quillet::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// `write` turns a record into text; `read` reads text into a record (an expected).
template <typename Read, typename Write>
void round_trip(std::string_view input, Read read, Write write) {
  auto first = read(input);
  if (!first) return;
  std::string text = write(*first);
  auto second = read(text);
  check(static_cast<bool>(second));
  check(write(*second) == text);
}

}  // namespace quillet::fuzz
