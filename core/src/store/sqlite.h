#pragma once
// A thin owner of SQLite connections and statements. Every statement is
// prepared when it runs and finalised when it goes out of scope; values are
// only ever bound as parameters, never spliced into SQL text.
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace quillet::store {

// The error of every store operation.
struct StoreError {
  enum class Kind {
    Sqlite,          // SQLite's own result code and message
    NoRow,           // a single-row read found nothing
    ColumnType,      // a column held another type than the one read
    ParameterCount,  // a statement got more or fewer values than it has parameters
    InvalidData,     // stored or given JSON that does not read, or a record that breaks a rule
    LockPoisoned,    // a lock that an earlier holder left by an exception; the message is its name
  };
  Kind kind = Kind::Sqlite;
  int code = 0;  // SQLite result code for Kind::Sqlite
  std::string message;

  const std::string& display() const { return message; }
  static StoreError invalid_data(std::string message) {
    return {Kind::InvalidData, 0, std::move(message)};
  }
};

template <typename T>
using Result = tl::expected<T, StoreError>;

// One value for a positional parameter.
using Null = std::nullopt_t;

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), reused_(other.reused_) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds values to ?1, ?2, ... in order; the count must match the statement's.
  // SQLite keeps its own copy of every text.
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    return bind_each(Copy::Yes, args...);
  }

  // Bind one value to ?index, for statements whose number of values is only
  // known when they run. bind_text has SQLite copy the text; lend_text does
  // not, so the text must outlive the statement's run (a reused statement is
  // reset, its values cleared, when it goes out of scope).
  Result<void> bind_text(int index, std::string_view text) { return bind_one(Copy::Yes, index, text); }
  Result<void> lend_text(int index, std::string_view text) { return bind_one(Copy::No, index, text); }
  Result<void> bind_int(int index, int64_t value) { return bind_one(Copy::Yes, index, value); }
  Result<void> bind_null(int index) { return bind_one(Copy::Yes, index, std::nullopt); }

  // Steps once: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Makes the statement ready to run again with new values.
  void reset();

  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  int64_t column_int(int column) const;
  // Text only: a NULL, blob or number in the column is a ColumnType error.
  Result<std::string> column_text(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool reused = false) : db_(db), stmt_(stmt), reused_(reused) {}

  // Copy::No lends the texts to SQLite instead: only for a reused statement
  // that is run and reset (by its destructor) while the values still live,
  // as the run and query helpers of Database do.
  enum class Copy : bool { No, Yes };
  template <typename... Args>
  Result<void> bind_each([[maybe_unused]] Copy copy, const Args&... args) {
    if (parameter_count() != static_cast<int>(sizeof...(Args))) return tl::unexpected(parameter_count_error(sizeof...(Args)));
    int index = 0;
    Result<void> result;
    ((result ? (result = bind_one(copy, ++index, args)) : result), ...);
    return result;
  }

  int parameter_count() const;
  StoreError parameter_count_error(size_t given) const;
  Result<void> bind_one(Copy copy, int index, std::string_view text);
  Result<void> bind_one(Copy copy, int index, const std::string& text) {
    return bind_one(copy, index, std::string_view(text));
  }
  Result<void> bind_one(Copy copy, int index, const char* text) { return bind_one(copy, index, std::string_view(text)); }
  Result<void> bind_one(Copy, int index, int64_t value);
  Result<void> bind_one(Copy copy, int index, int value) { return bind_one(copy, index, static_cast<int64_t>(value)); }
  Result<void> bind_one(Copy, int index, Null);
  Result<void> bind_one(Copy copy, int index, const std::optional<std::string>& text) {
    return text ? bind_one(copy, index, std::string_view(*text)) : bind_one(copy, index, std::nullopt);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool reused_;  // owned by the connection's cache: reset, not finalised, when done
};

class Database {
 public:
  // Opens (creating when missing) with URI names accepted and no locking of
  // SQLite's own: the caller serialises every use of the connection.
  static Result<Database> open(const std::string& path);

  Database(Database&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), cached_(std::move(other.cached_)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  ~Database();

  // Runs a batch of statements without parameters (fixed SQL text only).
  Result<void> exec_batch(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  // The same statement text is compiled once per connection and reused; the
  // returned statement is reset and its values cleared when it goes out of
  // scope. Only for statements run to their end before the next use of the
  // same text (run and the query helpers below).
  Result<Statement> prepare_reused(std::string_view sql);

  // Runs a statement to its end; returns the number of rows it changed.
  template <typename... Args>
  Result<int64_t> run(std::string_view sql, const Args&... args) {
    auto stmt = prepare_reused(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto bound = stmt->bind_each(Statement::Copy::No, args...); !bound) return tl::unexpected(bound.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return tl::unexpected(row.error());
      if (!*row) break;
    }
    return changes();
  }

  // The first row's column 0 as an integer (a missing row is a NoRow error).
  template <typename... Args>
  Result<int64_t> query_int(std::string_view sql, const Args&... args) {
    auto stmt = prepare_reused(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto bound = stmt->bind_each(Statement::Copy::No, args...); !bound) return tl::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tl::unexpected(no_row());
    if (stmt->column_type(0) != kInteger) return tl::unexpected(column_type_error(0));
    return stmt->column_int(0);
  }

  // The first row's column 0 as text, or nothing when there is no row.
  template <typename... Args>
  Result<std::optional<std::string>> query_optional_text(std::string_view sql, const Args&... args) {
    auto stmt = prepare_reused(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto bound = stmt->bind_each(Statement::Copy::No, args...); !bound) return tl::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    auto text = stmt->column_text(0);
    if (!text) return tl::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
  }

  int64_t changes() const;
  bool in_transaction() const;
  // The file name of the "main" database, when SQLite knows one.
  std::optional<std::string> main_file_name() const;
  sqlite3* handle() const { return db_; }

  static StoreError no_row();
  static StoreError column_type_error(int column);
  static constexpr int kInteger = 1;  // SQLITE_INTEGER

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void finalize_cached();

  // Looked up by the SQL text itself, without a copy of it per run.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cached_;
};

// "BEGIN DEFERRED" now; "ROLLBACK" on destruction unless committed, and only
// while SQLite still reports an open transaction (its own error is dropped).
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace quillet::store
