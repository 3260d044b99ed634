/*
 * Runs every statement the command layer needs on the workspaces table. Most entry points take the
 * AppRuntime and run one job through run_store_job, mapping zero changed rows to NotFound or
 * Conflict. The connection overloads of read_workspace_payload and write_workspace_payload add no
 * job of their own, so a caller can use them inside a transaction it already holds, as the review
 * packet commit does. Reads go through read_rows, which aborts on the first column that fails.
 */
#include "ipc/data/workspaces_table.hpp"

#include <fmt/format.h>

#include <utility>

#include "ipc/data/store_job.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace {

constexpr std::string_view kLookupSql =
    "SELECT workspace_id, display_name, state, payload_json FROM workspaces WHERE workspace_id = ?1";
constexpr std::string_view kListSql =
    "SELECT workspace_id, display_name, state, payload_json FROM workspaces ORDER BY workspace_id";
constexpr std::string_view kListInStateSql =
    "SELECT workspace_id, display_name, state, payload_json FROM workspaces WHERE state = ?1 ORDER BY workspace_id";
// The timestamp expression fills both created_at and updated_at, so a new row's two stamps match.
const std::string kInsertSql = fmt::format(
    "INSERT INTO workspaces (workspace_id, display_name, state, created_at, updated_at, schema_version, payload_json) "
    "VALUES (?1, ?2, ?3, {0}, {0}, ?4, ?5)",
    kStoreTimestampSql);
// Compare-and-set on state: the row changes only while it still holds ?3.
const std::string kStateChangeSql = fmt::format(
    "UPDATE workspaces SET state = ?1, updated_at = {} WHERE workspace_id = ?2 AND state = ?3", kStoreTimestampSql);
constexpr std::string_view kPayloadReadSql = "SELECT payload_json FROM workspaces WHERE workspace_id = ?1";
const std::string kPayloadWriteSql =
    fmt::format("UPDATE workspaces SET payload_json = ?1, updated_at = {} WHERE workspace_id = ?2", kStoreTimestampSql);
constexpr std::string_view kDeleteSql = "DELETE FROM workspaces WHERE workspace_id = ?1";

// The text SQLite's callers conventionally give for a query that found no row.
constexpr std::string_view kNoRowText = "no rows returned by a query that expected to return at least one row";

// Any column read failure fails the whole listing, unlike the review packet list rows that keep
// per-column errors.
store::StoreResult<std::vector<WorkspaceRow>> read_rows(store::Statement& statement) {
  std::vector<WorkspaceRow> rows;
  while (TRY(statement.step())) {
    WorkspaceRow row;
    row.workspace_id = TRY(statement.column_text(0));
    row.state = TRY(statement.column_text(2));
    row.payload_json = TRY(statement.column_text(3));
    row.display_name = TRY(statement.column_text(1));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Returns a vector so lookups share read_rows; find_workspace_row keeps only its first entry.
store::StoreResult<std::vector<WorkspaceRow>> lookup(store::Connection& connection, std::string_view workspace_id) {
  auto statement = TRY(connection.prepare(kLookupSql));
  TRYV(statement.bind_text(1, workspace_id));
  return read_rows(statement);
}

// Steps once without reading columns, so a row counts as existing even if its columns could not be
// read.
store::StoreResult<bool> row_exists(store::Connection& connection, std::string_view workspace_id) {
  auto statement = TRY(connection.prepare(kLookupSql));
  TRYV(statement.bind_text(1, workspace_id));
  return statement.step();
}

}  // namespace

std::expected<std::optional<WorkspaceRow>, IpcErrorDto> find_workspace_row(AppRuntime& runtime, std::string_view workspace_id) {
  auto rows = TRY(run_store_job(runtime, [&](store::Connection& connection) { return lookup(connection, workspace_id); }));
  // An empty result is none, not an error.
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::expected<bool, IpcErrorDto> workspace_row_exists(AppRuntime& runtime, std::string_view workspace_id) {
  return run_store_job(runtime, [&](store::Connection& connection) { return row_exists(connection, workspace_id); });
}

std::expected<std::vector<WorkspaceRow>, IpcErrorDto> list_workspace_rows(AppRuntime& runtime) {
  return run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<std::vector<WorkspaceRow>> {
    auto statement = TRY(connection.prepare(kListSql));
    return read_rows(statement);
  });
}

std::expected<std::vector<WorkspaceRow>, IpcErrorDto> list_workspace_rows_in_state(AppRuntime& runtime, std::string_view state) {
  return run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<std::vector<WorkspaceRow>> {
    auto statement = TRY(connection.prepare(kListInStateSql));
    TRYV(statement.bind_text(1, state));
    return read_rows(statement);
  });
}

std::expected<void, IpcErrorDto> insert_workspace_row(AppRuntime& runtime, std::string_view workspace_id,
                                                      std::string_view display_name, std::string_view payload_json) {
  return run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<void> {
    auto statement = TRY(connection.prepare(kInsertSql));
    TRYV(statement.bind_text(1, workspace_id));
    TRYV(statement.bind_text(2, display_name));
    TRYV(statement.bind_text(3, kWorkspaceStateActive));
    TRYV(statement.bind_int64(4, kStoreRowSchemaVersion));
    TRYV(statement.bind_text(5, payload_json));
    return statement.run();
  });
}

std::expected<void, IpcErrorDto> update_workspace_state(AppRuntime& runtime, std::string_view workspace_id,
                                                        std::string_view expected_state, std::string_view new_state) {
  enum class Outcome { Changed, Missing, OtherState };
  auto outcome = TRY(run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<Outcome> {
    auto statement = TRY(connection.prepare(kStateChangeSql));
    TRYV(statement.bind_text(1, new_state));
    TRYV(statement.bind_text(2, workspace_id));
    TRYV(statement.bind_text(3, expected_state));
    TRYV(statement.run());
    // The existence check runs in the same job right after the failed update. Missing versus
    // other-state is therefore judged on the same connection. For example, expected_state
    // differing from the stored state leaves 0 changes, the row still exists, and the caller gets
    // Conflict.
    if (connection.changes() > 0) return Outcome::Changed;
    return TRY(row_exists(connection, workspace_id)) ? Outcome::OtherState : Outcome::Missing;
  }));
  if (outcome == Outcome::Missing) return std::unexpected(IpcErrorDto::not_found());
  if (outcome == Outcome::OtherState) return std::unexpected(IpcErrorDto::conflict());
  return {};
}

std::expected<void, IpcErrorDto> delete_workspace_row(AppRuntime& runtime, std::string_view workspace_id) {
  auto deleted = TRY(run_store_job(runtime, [&](store::Connection& connection) -> store::StoreResult<std::int64_t> {
    auto statement = TRY(connection.prepare(kDeleteSql));
    TRYV(statement.bind_text(1, workspace_id));
    TRYV(statement.run());
    return connection.changes();
  }));
  // Deleting an id with no row is NotFound rather than a silent success.
  if (deleted == 0) return std::unexpected(IpcErrorDto::not_found());
  return {};
}

// Connection overload used inside transactions: none when no row matches, and a column read
// failure propagates.
store::StoreResult<std::optional<std::string>> read_workspace_payload(store::Connection& connection,
                                                                      std::string_view workspace_id) {
  auto statement = TRY(connection.prepare(kPayloadReadSql));
  TRYV(statement.bind_text(1, workspace_id));
  if (!TRY(statement.step())) return std::nullopt;
  return TRY(statement.column_text(0));
}

// Returns the change count rather than judging it, so each caller picks its own error for 0.
store::StoreResult<std::int64_t> write_workspace_payload(store::Connection& connection, std::string_view workspace_id,
                                                         std::string_view payload_json) {
  auto statement = TRY(connection.prepare(kPayloadWriteSql));
  TRYV(statement.bind_text(1, payload_json));
  TRYV(statement.bind_text(2, workspace_id));
  TRYV(statement.run());
  return connection.changes();
}

std::expected<std::string, IpcErrorDto> read_workspace_payload(AppRuntime& runtime, std::string_view workspace_id) {
  auto stored = TRY(run_store_job(runtime, [&](store::Connection& connection) {
    return read_workspace_payload(connection, workspace_id);
  }));
  // A missing row becomes a store error carrying kNoRowText and passed through map_store_error,
  // not NotFound as in write_workspace_payload below.
  if (!stored) return std::unexpected(map_store_error(contracts::StoreError{std::string(kNoRowText)}));
  return std::move(*stored);
}

std::expected<void, IpcErrorDto> write_workspace_payload(AppRuntime& runtime, std::string_view workspace_id,
                                                         std::string_view payload_json) {
  auto changed = TRY(run_store_job(runtime, [&](store::Connection& connection) {
    return write_workspace_payload(connection, workspace_id, payload_json);
  }));
  // No matching workspace row leaves 0 changes, answered as NotFound.
  if (changed == 0) return std::unexpected(IpcErrorDto::not_found());
  return {};
}

}  // namespace vandrels::desktop::ipc
