/*
 * Wraps the SQLite C API in three types: Database owns a connection and a cache of prepared
 * statements keyed by their SQL text, Statement binds values to one prepared statement, steps it
 * and reads it, and Transaction opens a BEGIN that is rolled back on scope exit unless committed.
 * A statement from prepare is finalised by its destructor. A statement from prepare_reused stays
 * owned by the Database cache and is only reset, so the cache is finalised before the connection
 * closes. Every failure becomes a StoreError carrying SQLite's code and message.
 */
#include "store/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace quillet::store {

namespace {

// The connection's message describes its latest failure and is preferred; with no connection, or
// no message, the generic text for the code is used.
StoreError sqlite_error(sqlite3* db, int code) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return {StoreError::Kind::Sqlite, code, text ? text : sqlite3_errstr(code)};
}

}  // namespace

Statement::~Statement() {
  if (!stmt_) return;
  // Resetting and clearing a cached statement drops any lent texts and leaves it ready for the
  // next prepare_reused of the same SQL.
  if (reused_) {
    reset();
  } else {
    sqlite3_finalize(stmt_);
  }
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

StoreError Statement::parameter_count_error(size_t given) const {
  return {StoreError::Kind::ParameterCount, 0,
          fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given,
                      parameter_count())};
}

Result<void> Statement::bind_one(Copy copy, int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes now; SQLITE_STATIC has it read them in place until
  // reset, so a lent text must outlive the run. The explicit size means no terminator is needed.
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             copy == Copy::Yes ? SQLITE_TRANSIENT : SQLITE_STATIC);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite_error(db_, rc));
  return {};
}

Result<void> Statement::bind_one(Copy, int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite_error(db_, rc));
  return {};
}

Result<void> Statement::bind_one(Copy, int index, Null) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite_error(db_, rc));
  return {};
}

// Any code other than ROW or DONE is an error, including SQLITE_BUSY once the busy timeout has run
// out.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(sqlite_error(db_, rc));
}

void Statement::reset() {
  // Reset alone keeps the bound values; clearing them sets every parameter back to NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

Result<std::string> Statement::column_text(int column) const {
  // The type is checked before sqlite3_column_text is called, so a number or NULL is never
  // converted to text.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return tl::unexpected(Database::column_type_error(column));
  }
  // An empty text may come back as a null pointer; it is read as "" with size 0.
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return std::string(bytes ? bytes : "", static_cast<size_t>(size));
}

Result<Database> Database::open(const std::string& path) {
  struct stat before {};
  // Checking before the open tells whether the open will create the file, so only a new file has
  // its mode narrowed.
  bool existed = ::stat(path.c_str(), &before) == 0;
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a connection even when it fails; its message is read before
    // the connection is closed.
    StoreError error = sqlite_error(db, rc);
    sqlite3_close(db);
    return tl::unexpected(error);
  }
  // With extended codes off, StoreError::code holds only primary result codes.
  sqlite3_extended_result_codes(db, 0);
  // A file we create holds a user's notes: owner only. SQLite gives its
  // write-ahead log files the same mode as the database file.
  if (!existed) ::chmod(path.c_str(), 0600);
  // Another program may share the file; wait for its locks instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  // A statement that writes many rows keeps an undo record of the pages it
  // changes; past 64 KiB SQLite moves that record into a temporary file that
  // it creates and deletes for every such statement. Keep it in memory.
  if (int set = sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr); set != SQLITE_OK) {
    StoreError error = sqlite_error(db, set);
    sqlite3_close(db);
    return tl::unexpected(error);
  }
  return Database(db);
}

// Cached statements are finalised before their connection closes; otherwise sqlite3_close_v2 would
// leave the connection open until they were finalised.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    finalize_cached();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cached_ = std::move(other.cached_);
  }
  return *this;
}

Database::~Database() {
  finalize_cached();
  if (db_) sqlite3_close_v2(db_);
}

void Database::finalize_cached() {
  for (auto& [sql, stmt] : cached_) sqlite3_finalize(stmt);
  cached_.clear();
}

Result<void> Database::exec_batch(const char* sql) {
  char* message = nullptr;
  // Runs each statement of the batch in turn and stops at the first failure; SQLite allocates the
  // message, which is copied into the error and then freed.
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    StoreError error{StoreError::Kind::Sqlite, rc, message ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return tl::unexpected(error);
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled; any text after it is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return tl::unexpected(sqlite_error(db_, rc));
  }
  return Statement(db_, stmt);
}

Result<Statement> Database::prepare_reused(std::string_view sql) {
  // A hit returns the same compiled statement, so its previous use must already have been reset,
  // as the Statement destructor does.
  if (auto found = cached_.find(sql); found != cached_.end()) return Statement(db_, found->second, true);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return tl::unexpected(sqlite_error(db_, rc));
  }
  // The map stores its own copy of the SQL text; later lookups by string_view go through the
  // transparent hash without building a string.
  cached_.emplace(std::string(sql), stmt);
  return Statement(db_, stmt, true);
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }

// Autocommit is off exactly while a BEGIN is open.
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::optional<std::string> Database::main_file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  if (!name || !*name) return std::nullopt;
  return std::string(name);
}

StoreError Database::no_row() { return {StoreError::Kind::NoRow, 0, "Query returned no rows"}; }

StoreError Database::column_type_error(int column) {
  return {StoreError::Kind::ColumnType, 0, fmt::format("Invalid column type at index: {}", column)};
}

Result<Transaction> Transaction::begin(Database& db) {
  // DEFERRED takes no lock until the first read or write.
  if (auto started = db.exec_batch("BEGIN DEFERRED"); !started) return tl::unexpected(started.error());
  return Transaction(&db);
}

Transaction::~Transaction() {
  // An error can already have made SQLite roll back; the check skips a ROLLBACK when nothing is
  // open, and any error from it is dropped.
  if (db_ && db_->in_transaction()) (void)db_->exec_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
  auto done = db_->exec_batch("COMMIT");
  // A failed COMMIT keeps db_, so the destructor can still roll back.
  if (done) db_ = nullptr;
  return done;
}

}  // namespace quillet::store
