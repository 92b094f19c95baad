// Thin RAII layer over the SQLite C API: a connection, a prepared statement
// with numbered parameters, and a transaction guard. Texts are bound and read
// with explicit byte lengths, so strings holding U+0000 survive intact.
//
// Every object here belongs to one thread at a time.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::db {

// How long a statement waits for another connection's lock.
inline constexpr std::chrono::milliseconds kBusyTimeout{1500};
// How long a statement waits, at most, for a long write (see LongWrite) that
// holds the lock.
inline constexpr std::chrono::minutes kLongWriteWait{5};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept
      : handle_(other.handle_), long_write_folder_(std::move(other.long_write_folder_)) {
    other.handle_ = nullptr;
  }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }

  // The engine's message for the last failure on this connection, naming its
  // cause: a bare "disk I/O error" or "unable to open database file" carries
  // the operating system's reason after it ("disk I/O error (No space left on
  // device)"), and a damaged, full or read-only file says so when the message
  // alone does not ("vtable constructor failed: notes_fts (database disk
  // image is malformed)").
  std::string last_error() const;

  // Makes a statement that meets another connection's lock wait up to
  // kBusyTimeout, looking again every millisecond or less: a writer holds the
  // lock for a few milliseconds at a time, and a waiter that sleeps longer
  // than the gaps between two writes may never get its turn. After that the
  // statement fails with "database is locked".
  void wait_when_busy();
  // The same, and past kBusyTimeout it goes on waiting while a LongWrite
  // holds the lock on the database file `database` (up to kLongWriteWait).
  void wait_when_busy(const std::filesystem::path& database);

  // Runs a batch of statements; rows a statement returns are accepted and
  // dropped. On failure gives prefix + the engine's message.
  Status exec(const char* sql, std::string_view prefix);

  // True while a transaction is open on this connection.
  bool in_transaction() const { return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0; }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const { return sqlite3_changes(handle_); }

 private:
  sqlite3* handle_ = nullptr;
  // The folder the busy handler looks at; its address is the handler's.
  std::unique_ptr<std::string> long_write_folder_;
};

// Marks a write that holds the lock for longer than kBusyTimeout (an import
// of many files) while it lives: an advisory lock on the database's folder,
// which every connection made with wait_when_busy(database) sees, so that
// other writers wait for the write to end instead of failing with "database
// is locked". Take it once the write lock is held and keep it until the
// transaction has ended. When the folder cannot be opened nothing is marked
// and other writers time out as usual.
class LongWrite {
 public:
  explicit LongWrite(const std::filesystem::path& database);
  LongWrite(const LongWrite&) = delete;
  LongWrite& operator=(const LongWrite&) = delete;
  ~LongWrite();

 private:
  int fd_ = -1;
};

enum class Step { Row, Done, Error };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Prepares sql (one statement) on conn. On failure gives prefix + message.
  static Result<Statement> prepare(const Connection& conn, std::string_view sql, std::string_view prefix);

  bool is_prepared() const { return stmt_ != nullptr; }

  // Binding by parameter number (?1 is 1). Bind failures only come from
  // programmer mistakes (a wrong index) or out-of-memory; they assert in
  // debug builds and surface as a step error otherwise.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<double>& value);

  // Steps once. Error means the engine reported a failure; read it with
  // error_message().
  Step step();
  // Steps a statement that returns no rows to completion.
  Status run(std::string_view prefix);
  // Resets for another run; bindings stay.
  void reset();
  void clear_bindings();

  std::string error_message() const;

  // Column readers for the current row (0-based index).
  std::string text(int column) const;
  std::string_view text_view(int column) const;  // valid until the next step
  std::optional<std::string> optional_text(int column) const;
  std::optional<double> optional_real(int column) const;
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  int bind_status_ = SQLITE_OK;
};

// Steps `statement` through all its rows, calling read(statement) for each.
// A failure before the first row gives start_prefix + the engine's message,
// a later one read_prefix + the message.
template <typename Read>
Status read_rows(Statement& statement, std::string_view start_prefix, std::string_view read_prefix, Read read) {
  bool first = true;
  for (;;) {
    Step s = statement.step();
    if (s == Step::Done) return {};
    if (s == Step::Error) return fail(std::string(first ? start_prefix : read_prefix), statement.error_message());
    first = false;
    read(statement);
  }
}

// Rolls back on destruction unless committed. The rollback is sent only when
// the connection is inside a transaction, and its own failure is ignored.
class Transaction {
 public:
  // Sends "BEGIN IMMEDIATE" (waiting up to the busy timeout for another
  // writer); on failure gives prefix + message.
  static Result<Transaction> begin(Connection& conn, std::string_view prefix);

  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Sends "COMMIT"; on failure gives prefix + message (the guard still rolls
  // back what is left open).
  Status commit(std::string_view prefix);

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// The engine's message for the last failure on `handle`, with the operating
// system's reason after a bare I/O or open failure (see Connection::last_error).
std::string describe_failure(sqlite3* handle);

// Rolls back the open transaction of conn, if any, ignoring failures.
void rollback_if_open(Connection& conn) noexcept;

}  // namespace penwick::db
