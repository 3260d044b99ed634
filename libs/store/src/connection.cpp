/*
 * Wraps the SQLite C API into Statement and Connection. Statements bind parameters, step through
 * rows and decode columns with a strict storage-class check, and turn every result code other than
 * the expected ones into a StoreError that carries the connection's own message. Connection
 * prepares one statement at a time, runs multi-statement scripts, and offers transaction verbs and
 * change counters on top of prepare. ConnectionAccess::open creates the raw handle, sets extended
 * result codes, the busy timeout and foreign keys, and then proves both that foreign keys really
 * took and that the file reads as a database.
 */
#include "vandrels/store/connection.hpp"

#include <sqlite3.h>

#include <climits>
#include <string>

#include "connection_access.hpp"

namespace vandrels::store {

namespace {

// SQLite takes a null pointer as "bind NULL"; an empty value must still be an empty value.
const char kEmpty[] = "";

// Names a storage class for decode messages, so reading a TEXT value as INTEGER reports "expected
// INTEGER, found TEXT"; a code outside the five known ones reaches the last line and reads, for
// example, "unknown storage class 7".
std::string storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
  }
  return "unknown storage class " + std::to_string(type);
}

// Prefers the connection's last message, which is more specific than the generic text for the
// code; with no handle, or a null message, it falls back to sqlite3_errstr(code).
StoreError message_error(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return StoreError::database(code, message != nullptr ? message : sqlite3_errstr(code));
}

// The prepare calls take the length as an int, so text longer than INT_MAX is refused here with
// SQLITE_TOOBIG before the cast could wrap.
StoreResult<int> sql_length(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(StoreError::database(SQLITE_TOOBIG, "SQL text too long"));
  }
  return static_cast<int>(sql.size());
}

// Empty or whitespace-only text counts as nothing left; an SQL comment is not blank by this test,
// which is why callers still handle a null statement after prepare.
bool only_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  // The self-check keeps a statement from being finalized and then taken over; finalizing this
  // object's own statement first keeps it from leaking when another is moved in.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// sqlite3_finalize takes a null pointer, so a moved-from Statement is destroyed without effect.
Statement::~Statement() { sqlite3_finalize(stmt_); }

StoreError Statement::error(int code) const { return message_error(db_, code); }

// The found type is read from the current row, so the message shows what the column actually
// holds.
StoreError Statement::decode_error(int column, std::string_view expected) const {
  return StoreError::of_kind(StoreErrorKind::Decode,
                             "column `" + column_name(column) + "` (index " + std::to_string(column) +
                                 "): expected " + std::string(expected) + ", found " +
                                 storage_class_name(sqlite3_column_type(stmt_, column)));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live for this call;
// passing the size means the text needs no terminating NUL.
StoreResult<void> Statement::bind_text(int index, std::string_view text) {
  const char* data = text.empty() ? kEmpty : text.data();
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<void> Statement::bind_optional_text(int index, std::optional<std::string_view> text) {
  return text ? bind_text(index, *text) : bind_null(index);
}

// Same rule as for text: an empty span's data may be null, which would bind NULL instead of an
// empty blob.
StoreResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  const void* data = bytes.empty() ? static_cast<const void*>(kEmpty) : bytes.data();
  int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<void> Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

StoreResult<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

// Three outcomes: true when a row is ready, false when the statement is finished, and any other
// code, such as SQLITE_BUSY after the busy timeout or a constraint failure, as an error.
StoreResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

// Steps to the end and drops any rows, so a query run here is only executed; the first failing
// step ends it with that step's error.
StoreResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return {};
  }
}

// The bindings stay in place after a reset; the code that sqlite3_reset answers is not looked at.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Answers "?" when SQLite gives no name, so a decode message can always be built.
std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "?";
}

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Only a value stored as TEXT is accepted; checking the type first keeps sqlite3_column_text from
// converting an INTEGER or REAL silently. The size is read after the pointer so it belongs to the
// text just fetched.
StoreResult<std::string> Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(decode_error(column, "TEXT"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  // For a TEXT value SQLite answers null only when it ran out of memory.
  if (data == nullptr) return std::unexpected(StoreError::database(SQLITE_NOMEM, "out of memory reading a text column"));
  return std::string(data, static_cast<std::size_t>(size));
}

// NULL becomes an empty optional; any other non-TEXT class is still a decode error from
// column_text.
StoreResult<std::optional<std::string>> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::optional<std::string>();
  auto text = column_text(column);
  if (!text) return std::unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

// No conversion is done: 1.0 stored as REAL or '1' stored as TEXT is a decode error, not the
// number 1.
StoreResult<std::int64_t> Statement::column_int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(decode_error(column, "INTEGER"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

// SQLite answers a null pointer for a zero-length blob, so null here becomes an empty vector
// rather than a failure.
StoreResult<std::vector<std::uint8_t>> Statement::column_blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::unexpected(decode_error(column, "BLOB"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(data, data + size);
}

// ---- Connection ----

Connection::~Connection() { sqlite3_close_v2(db_); }

StoreError Connection::error(int code) const { return message_error(db_, code); }

// Accepts exactly one statement. "SELECT 1;" and "SELECT 1; -- note" pass, because the rest
// prepares to no statement; "SELECT 1; SELECT 2" fails; text holding only a comment prepares to
// null and fails as "no SQL statement".
StoreResult<Statement> Connection::prepare(std::string_view sql) {
  int length = TRY(sql_length(sql));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), length, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  // Wrapping the handle before the checks below means every early return finalizes it.
  Statement statement(db_, stmt);
  if (stmt == nullptr) return std::unexpected(StoreError::database(SQLITE_MISUSE, "no SQL statement in the text"));

  // tail points inside sql just past the first statement, so the offset cuts off exactly the
  // unread remainder.
  std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!only_blank(rest)) {
    sqlite3_stmt* extra = nullptr;
    // A syntax error in the remainder also counts as more text, so the whole call is refused
    // instead of the extra text being ignored.
    rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &extra, nullptr);
    bool has_more = rc != SQLITE_OK || extra != nullptr;
    sqlite3_finalize(extra);
    if (has_more) {
      return std::unexpected(StoreError::database(SQLITE_MISUSE, "more than one SQL statement in the text"));
    }
  }
  return statement;
}

// The statement is finalized when it leaves scope, after run has stepped it to the end.
StoreResult<void> Connection::execute(std::string_view sql) {
  Statement statement = TRY(prepare(sql));
  return statement.run();
}

// Each statement is prepared from the remaining text only after the one before it has run, so
// later statements can use tables created earlier in the same script. The first failure stops the
// script; statements already run keep their effect unless a caller's transaction undoes them.
StoreResult<void> Connection::execute_script(std::string_view sql) {
  // Checked once for the whole text; the remainder only shrinks, so the int casts in the loop
  // cannot wrap.
  TRY(sql_length(sql));
  while (!only_blank(sql)) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    Statement statement(db_, stmt);
    // Advancing before the checks means the loop always moves forward through the text.
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (stmt == nullptr) break;  // only comments were left
    TRYV(statement.run());
  }
  return {};
}

// A deferred transaction takes its locks on first access; the immediate form takes the write lock
// at once, so a writer meets SQLITE_BUSY at begin instead of midway.
StoreResult<void> Connection::begin() { return execute("BEGIN DEFERRED"); }
StoreResult<void> Connection::begin_immediate() { return execute("BEGIN IMMEDIATE"); }
StoreResult<void> Connection::commit() { return execute("COMMIT"); }
StoreResult<void> Connection::rollback() { return execute("ROLLBACK"); }

// SQLite leaves autocommit mode while a transaction is open, so 0 means one is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- opening ----

namespace detail {

// Every failure message is prefixed with "open <path>: " so the caller can see which file was
// refused.
StoreResult<std::unique_ptr<Connection>> ConnectionAccess::open(const std::filesystem::path& file,
                                                                std::chrono::milliseconds busy_timeout) {
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a handle even when it fails; its message is read before the
  // handle is closed.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    StoreError failure = message_error(db, rc);
    sqlite3_close_v2(db);
    failure.message = "open " + file.string() + ": " + failure.message;
    return std::unexpected(std::move(failure));
  }
  // From here on the handle belongs to Connection, so every failing return below closes it through
  // the destructor.
  std::unique_ptr<Connection> connection(new Connection(db));
  // Extended codes pass the detailed variant of a failure, such as the kind of constraint, on into
  // StoreError.
  sqlite3_extended_result_codes(db, 1);

  auto fail = [&](StoreError failure) {
    failure.message = "open " + file.string() + ": " + failure.message;
    return std::unexpected(std::move(failure));
  };
  // SQLite retries a locked database for up to this many milliseconds before answering
  // SQLITE_BUSY.
  rc = sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  if (rc != SQLITE_OK) return fail(message_error(db, rc));
  if (auto on = connection->execute("PRAGMA foreign_keys = ON"); !on) return fail(std::move(on).error());

  // A build of SQLite without foreign-key support ignores the pragma silently; the schema's
  // cascades and refusals would then quietly not happen.
  auto check = connection->prepare("PRAGMA foreign_keys");
  if (!check) return fail(std::move(check).error());
  auto row = check->step();
  if (!row) return fail(std::move(row).error());
  // A missing row is taken as 0, so it fails the check below like a disabled setting.
  auto enabled = *row ? check->column_int64(0) : StoreResult<std::int64_t>(0);
  if (!enabled) return fail(std::move(enabled).error());
  if (*enabled != 1) return fail(StoreError::database(SQLITE_ERROR, "foreign keys cannot be enabled"));

  // Opening is lazy in SQLite; reading the schema makes a file that is not a database fail here.
  auto schema = connection->prepare("SELECT count(*) FROM sqlite_master");
  if (!schema) return fail(std::move(schema).error());
  // Only the read matters; the count itself is thrown away.
  if (auto read = schema->run(); !read) return fail(std::move(read).error());
  return connection;
}

}  // namespace detail

}  // namespace vandrels::store
