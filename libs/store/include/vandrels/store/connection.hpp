#pragma once
// The one SQLite connection and its prepared statements. Both are only ever handed to a job
// that runs on the pool's worker thread (see pool.hpp); nothing else may keep them.
//
// SQL text is fixed by the program: values from outside always go through the bind_* calls,
// never into the text. Text and blobs are bound and read with explicit lengths, so a value
// that holds NUL bytes round-trips whole.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vandrels/store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vandrels::store {

namespace detail {
struct ConnectionAccess;
}

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...).
  StoreResult<void> bind_text(int index, std::string_view text);
  StoreResult<void> bind_optional_text(int index, std::optional<std::string_view> text);
  StoreResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  StoreResult<void> bind_int64(int index, std::int64_t value);
  StoreResult<void> bind_null(int index);

  // Advances one step: true when a row is ready to read, false when the statement is done.
  StoreResult<bool> step();
  // Steps until done; for statements that answer no rows.
  StoreResult<void> run();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  int column_count() const;
  std::string column_name(int column) const;
  bool column_is_null(int column) const;

  // Strict readers: the column must hold that storage class (text must be TEXT, not a number
  // or NULL); optional readers also accept NULL.
  StoreResult<std::string> column_text(int column) const;
  StoreResult<std::optional<std::string>> column_optional_text(int column) const;
  StoreResult<std::int64_t> column_int64(int column) const;
  StoreResult<std::vector<std::uint8_t>> column_blob(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  StoreError error(int code) const;
  StoreError decode_error(int column, std::string_view expected) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Exactly one statement; text after it (other than white space and comments) is refused, so
  // a caller can never run more than it meant to.
  StoreResult<Statement> prepare(std::string_view sql);
  // One statement without parameters, run to its end.
  StoreResult<void> execute(std::string_view sql);
  // Several statements without parameters, run in order; stops at the first failure. Meant for
  // the program's own fixed SQL texts (the migrations).
  StoreResult<void> execute_script(std::string_view sql);

  StoreResult<void> begin();  // a deferred transaction: reads see one snapshot until commit
  StoreResult<void> begin_immediate();  // takes the write lock at once
  StoreResult<void> commit();
  StoreResult<void> rollback();
  bool in_transaction() const;

  // Runs fn(*this) inside BEGIN ... COMMIT; an error from fn or from the commit rolls back.
  // fn answers a std::expected whose error type can be made from a StoreError.
  template <class F>
  auto transaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    return transaction_with(&Connection::begin, fn);
  }
  template <class F>
  auto immediate_transaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    return transaction_with(&Connection::begin_immediate, fn);
  }

  std::int64_t changes() const;  // rows changed by the last INSERT, UPDATE or DELETE
  std::int64_t last_insert_rowid() const;

 private:
  friend struct detail::ConnectionAccess;
  explicit Connection(sqlite3* db) : db_(db) {}

  template <class F>
  auto transaction_with(StoreResult<void> (Connection::*start)(), F& fn) -> std::invoke_result_t<F&, Connection&> {
    using Out = std::invoke_result_t<F&, Connection&>;
    using E = typename Out::error_type;
    if (auto started = (this->*start)(); !started) return std::unexpected(E(std::move(started).error()));
    Out out = fn(*this);
    if (!out) {
      (void)rollback();
      return out;
    }
    if (auto committed = commit(); !committed) {
      (void)rollback();
      return std::unexpected(E(std::move(committed).error()));
    }
    return out;
  }

  StoreError error(int code) const;

  sqlite3* db_;
};

}  // namespace vandrels::store
