/*
 * Records that a package version was skipped in a workspace. The connection overload runs one
 * prepared insert on a connection the caller holds. The runtime overload wraps that same insert in
 * a job of its own through run_store_job, which turns store failures into command errors.
 */
#include "ipc/data/package_skipped_versions_table.hpp"

#include "ipc/data/store_job.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace {

// ?4 is the caller's `now`, not SQLite's clock. A repeat of the same (workspace_id, package_id,
// skipped_version) does nothing and still succeeds, so a second skip neither fails nor restamps
// the row.
constexpr std::string_view kSkipSql =
    "INSERT INTO package_skipped_versions (workspace_id, package_id, skipped_version, skipped_at, schema_version, "
    "payload_json) VALUES (?1, ?2, ?3, ?4, ?5, '{}') "
    "ON CONFLICT(workspace_id, package_id, skipped_version) DO NOTHING";

}  // namespace

store::StoreResult<void> skip_package_version(store::Connection& connection, std::string_view workspace_id,
                                              std::string_view package_id, std::string_view version, std::string_view now) {
  auto statement = TRY(connection.prepare(kSkipSql));
  TRYV(statement.bind_text(1, workspace_id));
  TRYV(statement.bind_text(2, package_id));
  TRYV(statement.bind_text(3, version));
  TRYV(statement.bind_text(4, now));
  TRYV(statement.bind_int64(5, kStoreRowSchemaVersion));
  return statement.run();
}

// The lambda captures the views by reference, so they must stay valid until run_store_job returns.
std::expected<void, IpcErrorDto> skip_package_version(AppRuntime& runtime, std::string_view workspace_id,
                                                      std::string_view package_id, std::string_view version,
                                                      std::string_view now) {
  return run_store_job(runtime, [&](store::Connection& connection) {
    return skip_package_version(connection, workspace_id, package_id, version, now);
  });
}

}  // namespace vandrels::desktop::ipc
