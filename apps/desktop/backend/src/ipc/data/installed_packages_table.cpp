/*
 * Holds two statements on installed_packages, each prepared anew on the caller's connection: a row
 * count for one workspace and an upsert keyed on workspace and package. Neither opens a
 * transaction itself, so any atomicity comes from the job that owns the connection.
 */
#include "ipc/data/installed_packages_table.hpp"

#include "ipc/data/store_job.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace {

// COUNT(*) yields one row even when nothing matches, so the single step always has column 0 to
// read, which is 0 for an unseeded workspace.
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM installed_packages WHERE workspace_id = ?1";
// ?8 fills both created_at and updated_at, so a new row starts with equal stamps, and payload_json
// starts as an empty JSON object.
constexpr std::string_view kUpsertSql =
    "INSERT INTO installed_packages (workspace_id, package_id, catalog_entry_id, installed_version, rollback_version, "
    "installed_via, review_packet_id, created_at, updated_at, schema_version, payload_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, '{}') "
    "ON CONFLICT(workspace_id, package_id) DO UPDATE SET catalog_entry_id = excluded.catalog_entry_id, "
    "installed_version = excluded.installed_version, rollback_version = excluded.rollback_version, "
    "installed_via = excluded.installed_via, review_packet_id = excluded.review_packet_id, "
    "updated_at = excluded.updated_at, schema_version = excluded.schema_version";

}  // namespace

store::StoreResult<std::int64_t> count_installed_packages(store::Connection& connection, std::string_view workspace_id) {
  auto statement = TRY(connection.prepare(kCountSql));
  TRYV(statement.bind_text(1, workspace_id));
  TRY(statement.step());
  return statement.column_int64(0);
}

store::StoreResult<void> upsert_installed_package(store::Connection& connection, std::string_view workspace_id,
                                                  const InstalledPackageRow& row, std::string_view now) {
  auto statement = TRY(connection.prepare(kUpsertSql));
  TRYV(statement.bind_text(1, workspace_id));
  TRYV(statement.bind_text(2, row.package_id));
  TRYV(statement.bind_text(3, row.catalog_entry_id));
  TRYV(statement.bind_text(4, row.installed_version));
  TRYV(statement.bind_optional_text(5, row.rollback_version));
  TRYV(statement.bind_text(6, row.installed_via));
  TRYV(statement.bind_optional_text(7, row.review_packet_id));
  TRYV(statement.bind_text(8, now));
  // Each write stamps the current row schema version, so an updated row also moves to it.
  TRYV(statement.bind_int64(9, kStoreRowSchemaVersion));
  return statement.run();
}

}  // namespace vandrels::desktop::ipc
