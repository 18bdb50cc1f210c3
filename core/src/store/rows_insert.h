#pragma once
// Inserting many rows into one table with a few statements of many rows each
// ("INSERT ... VALUES (?,?),(?,?),..."). Each run of a statement has a fixed
// cost in SQLite (cursors opened and closed, memory cells released) that is
// several times the cost of inserting one small row, so a page of server
// changes writes its rows this way rather than one statement per row.
#include "base/try.h"
#include "store/sqlite.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::store {

class RowsInsert {
 public:
  // `head` is the statement up to and including VALUES, `tail` what follows
  // the rows (an ON CONFLICT clause, say); each row has `width` values.
  RowsInsert(std::string_view head, int width, std::string_view tail = {});

  // The statement for a single row, to run with Database::run.
  const std::string& one_row() const { return texts_[0]; }

  // Inserts the rows in their order; bind(stmt, first, row) binds one row's
  // values to ?first, ?first+1, ... Texts may be lent: every statement is run
  // and reset before this returns.
  template <typename Row, typename Bind>
  Result<void> run(Database& db, const std::vector<Row>& rows, Bind&& bind) const {
    size_t done = 0;
    while (done < rows.size()) {
      const size_t level = level_for(rows.size() - done);
      const size_t count = size_t{1} << level;
      auto stmt = TRY(db.prepare_reused(texts_[level]));
      for (size_t i = 0; i < count; ++i) {
        TRY_VOID(bind(stmt, static_cast<int>(i) * width_ + 1, rows[done + i]));
      }
      while (TRY(stmt.step())) {
      }
      done += count;
    }
    return {};
  }

 private:
  // Statements hold a power of two of rows, up to 2^kLevels-1: any number of
  // rows takes a handful of runs, and the connection keeps few texts.
  static constexpr size_t kLevels = 9;
  static size_t level_for(size_t remaining);

  int width_;
  std::array<std::string, kLevels> texts_;  // texts_[k] holds 2^k rows
};

}  // namespace quillet::store
