/*
 * Builds RowsInsert's statement texts, one per power of two of rows, and picks the largest that
 * fits.
 */
#include "store/rows_insert.h"

namespace quillet::store {

RowsInsert::RowsInsert(std::string_view head, int width, std::string_view tail) : width_(width) {
  std::string row = "(?";
  for (int i = 1; i < width; ++i) row += ",?";
  row += ')';
  for (size_t level = 0; level < kLevels; ++level) {
    std::string& text = texts_[level];
    text.assign(head);
    for (size_t i = 0; i < (size_t{1} << level); ++i) {
      text += i == 0 ? " " : ",";
      text += row;
    }
    if (!tail.empty()) {
      text += ' ';
      text += tail;
    }
  }
}

size_t RowsInsert::level_for(size_t remaining) {
  size_t level = 0;
  while (level + 1 < kLevels && (size_t{2} << level) <= remaining) ++level;
  return level;
}

}  // namespace quillet::store
