#pragma once
// The command layer's one road to the Workspace Store. The table modules beside this header
// hold every statement the commands run; each runs its statements as one job on the store's
// connection through run_store_job, which answers a store failure as Internal "store error: ...".
// A job that must refuse with a command error from inside a transaction answers StoreJobResult:
// the refusal rolls the transaction back exactly as a store failure does, and arrives unchanged.

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ipc/errors.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/store/connection.hpp"
#include "vandrels/store/error.hpp"

namespace vandrels::desktop::ipc {

// Every row the command layer writes carries this schema version.
inline constexpr std::int64_t kStoreRowSchemaVersion = 4;
// The stamp of every insert and update: ISO-8601 UTC to the second, by SQLite's clock.
inline constexpr std::string_view kStoreTimestampSql = "strftime('%Y-%m-%dT%H:%M:%SZ','now')";

struct StoreJobError {
  IpcErrorDto error;
  StoreJobError(store::StoreError e) : error(map_store_error(e.to_contract())) {}  // NOLINT: implicit by design
  StoreJobError(IpcErrorDto e) : error(std::move(e)) {}                           // NOLINT
};

template <class T>
using StoreJobResult = std::expected<T, StoreJobError>;

// Runs fn(connection) as one job; fn answers a store::StoreResult or a StoreJobResult.
template <class F>
auto run_store_job(AppRuntime& runtime, F&& fn)
    -> std::expected<typename std::invoke_result_t<F&, store::Connection&>::value_type, IpcErrorDto> {
  auto result = runtime.pool().run(std::forward<F>(fn));
  if (!result) return std::unexpected(StoreJobError(std::move(result).error()).error);
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A column whose read failure was kept for later (see the listing rows), as the command error.
template <class T>
std::expected<T, IpcErrorDto> stored_column(const store::StoreResult<T>& value) {
  if (!value) return std::unexpected(map_store_error(value.error().to_contract()));
  return *value;
}

}  // namespace vandrels::desktop::ipc
