#pragma once
// The store's own error. Commands never see it directly: it converts to the contract form
// (contracts::StoreError), which the command layer maps to Internal "store error: ...".

#include <cstdint>
#include <expected>
#include <string>

#include "vandrels/base/result.hpp"
#include "vandrels/contracts/ids.hpp"

namespace vandrels::store {

enum class StoreErrorKind : std::uint8_t {
  Database,      // SQLite refused a statement or the connection; sqlite_code holds its result code
  Decode,        // a column did not hold the type the reader asked for
  PoolTimedOut,  // the connection was not handed out within the acquire timeout
  PoolClosed,    // the pool was shut down before the job could run
  Misuse,        // a job asked for the connection it already holds, or threw
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Database;
  std::string message;
  int sqlite_code = 0;  // SQLite's extended result code for Database errors, 0 otherwise

  static StoreError database(int code, std::string message) {
    return StoreError{StoreErrorKind::Database, std::move(message), code};
  }
  static StoreError of_kind(StoreErrorKind kind, std::string message) {
    return StoreError{kind, std::move(message), 0};
  }

  const std::string& text() const { return message; }

  contracts::StoreError to_contract() const { return contracts::StoreError{message}; }
  // Lets TRY pass a store error straight out of a function that answers the contract form.
  operator contracts::StoreError() const { return to_contract(); }
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace vandrels::store
