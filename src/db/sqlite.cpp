#include "db/sqlite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <thread>

namespace penwick::db {

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
    long_write_folder_ = std::move(other.long_write_folder_);
  }
  return *this;
}

Connection::~Connection() {
  if (handle_ != nullptr) {
    rollback_if_open(*this);
    sqlite3_close_v2(handle_);
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// True while a LongWrite holds its lock on `folder`.
bool long_write_holds(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // and with it the shared lock, when it was granted
  return held;
}

// The busy handler: polls in short steps until kBusyTimeout has passed since
// the first call of this wait; after that, while a LongWrite on the folder
// (when one is given) holds the lock, up to kLongWriteWait. A connection
// waits on one thread at a time, so the state of the current wait can live
// with the thread.
int wait_for_lock(void* long_write_folder, int attempt) {
  thread_local Clock::time_point started;
  thread_local Clock::time_point next_look;
  thread_local bool long_write = false;
  const auto now = Clock::now();
  if (attempt == 0) {
    started = now;
    long_write = false;
  }
  if (now - started < kBusyTimeout) {
    std::this_thread::sleep_for(std::chrono::microseconds(attempt < 20 ? 250 : 1000));
    return 1;
  }
  if (long_write_folder == nullptr || now - started >= kLongWriteWait) return 0;
  if (!long_write || now >= next_look) {
    long_write = long_write_holds(*static_cast<const std::string*>(long_write_folder));
    next_look = now + std::chrono::milliseconds(20);
  }
  if (!long_write) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

std::string folder_of(const std::filesystem::path& database) {
  return database.has_parent_path() ? database.parent_path().string() : std::string(".");
}

}  // namespace

std::string describe_failure(sqlite3* handle) {
  if (handle == nullptr) return "out of memory";
  std::string message = sqlite3_errmsg(handle);
  const int primary = sqlite3_extended_errcode(handle) & 0xff;
  const int system = sqlite3_system_errno(handle);
  std::string cause;
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && system != 0) {
    cause = std::strerror(system);
  } else if (primary == SQLITE_CORRUPT || primary == SQLITE_FULL || primary == SQLITE_READONLY ||
             primary == SQLITE_NOTADB) {
    // A damaged search index, say, reports "vtable constructor failed".
    cause = sqlite3_errstr(primary);
  }
  if (!cause.empty() && message.find(cause) == std::string::npos) message += " (" + cause + ")";
  return message;
}

std::string Connection::last_error() const { return describe_failure(handle_); }

void Connection::wait_when_busy() {
  long_write_folder_.reset();
  sqlite3_busy_handler(handle_, &wait_for_lock, nullptr);
}

void Connection::wait_when_busy(const std::filesystem::path& database) {
  long_write_folder_ = std::make_unique<std::string>(folder_of(database));
  sqlite3_busy_handler(handle_, &wait_for_lock, long_write_folder_.get());
}

LongWrite::LongWrite(const std::filesystem::path& database)
    : fd_(::open(folder_of(database).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // Another long write may still hold it for the moment between its commit
  // and its release.
  while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
    }
  }
}

LongWrite::~LongWrite() {
  if (fd_ >= 0) ::close(fd_);
}

Status Connection::exec(const char* sql, std::string_view prefix) {
  int rc = sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return {};
  return fail(std::string(prefix), last_error());
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    db_ = other.db_;
    bind_status_ = other.bind_status_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<Statement> Statement::prepare(const Connection& conn, std::string_view sql, std::string_view prefix) {
  Statement statement;
  statement.db_ = conn.handle();
  int rc = sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &statement.stmt_, nullptr);
  if (rc != SQLITE_OK) return fail(std::string(prefix), conn.last_error());
  assert(statement.stmt_ != nullptr && "prepared an empty statement");
  return statement;
}

Statement& Statement::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  assert(rc == SQLITE_OK || rc == SQLITE_NOMEM || rc == SQLITE_TOOBIG);
  if (rc != SQLITE_OK) bind_status_ = rc;
  return *this;
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  assert(rc == SQLITE_OK);
  if (rc != SQLITE_OK) bind_status_ = rc;
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  assert(rc == SQLITE_OK);
  if (rc != SQLITE_OK) bind_status_ = rc;
  return *this;
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  assert(rc == SQLITE_OK);
  if (rc != SQLITE_OK) bind_status_ = rc;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Step Statement::step() {
  if (bind_status_ != SQLITE_OK) return Step::Error;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return Step::Error;
}

Status Statement::run(std::string_view prefix) {
  Step s;
  while ((s = step()) == Step::Row) {
  }
  if (s == Step::Error) return fail(std::string(prefix), error_message());
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
  bind_status_ = SQLITE_OK;
}

std::string Statement::error_message() const {
  if (bind_status_ != SQLITE_OK) return sqlite3_errstr(bind_status_);
  return describe_failure(db_);
}

std::string_view Statement::text_view(int column) const {
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data), static_cast<size_t>(size)};
}

std::string Statement::text(int column) const { return std::string(text_view(column)); }

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<double> Statement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return sqlite3_column_double(stmt_, column);
}

Result<Transaction> Transaction::begin(Connection& conn, std::string_view prefix) {
  // Writers take the write lock at the begin. A deferred transaction would
  // take it at its first write, but by then the statement (or an earlier
  // read, or the search index's own reads inside the statement) already holds
  // a read snapshot, and SQLite then fails at once with "database is locked"
  // instead of waiting out the busy timeout.
  Status s = conn.exec("BEGIN IMMEDIATE", prefix);
  if (!s) return s.take_error();
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ != nullptr) rollback_if_open(*conn_);
}

Status Transaction::commit(std::string_view prefix) {
  assert(conn_ != nullptr);
  Status s = conn_->exec("COMMIT", prefix);
  if (s) conn_ = nullptr;
  return s;
}

void rollback_if_open(Connection& conn) noexcept {
  if (conn.in_transaction()) sqlite3_exec(conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace penwick::db
