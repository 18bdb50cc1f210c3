#pragma once
#include <cstdint>
#include <string>

namespace quillet::json {

// Where a fault was found in JSON text: 1-based line, and the column of the
// last character read (0 before the first character of a line).
struct Position {
  uint32_t line = 0;  // 0: not read from text
  uint32_t column = 0;
  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

// A failure to read or write JSON. The display text ends with
// " at line L column C" when the fault was found in text.
struct Error {
  std::string message;
  Position at;

  std::string display() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace quillet::json
