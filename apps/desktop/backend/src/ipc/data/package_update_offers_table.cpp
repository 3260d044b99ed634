/*
 * Records an update offer for a package version with one prepared insert on a connection the
 * caller already holds. Each bind is checked before the insert runs.
 */
#include "ipc/data/package_update_offers_table.hpp"

#include "ipc/data/store_job.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace {

// ?5 carries the caller's `now` into both offered_at and updated_at, and payload_json starts as an
// empty object. A duplicate (workspace_id, package_id, offered_version) leaves the stored channel
// and stamps untouched and still reports success.
constexpr std::string_view kRecordSql =
    "INSERT INTO package_update_offers (workspace_id, package_id, offered_version, channel, offered_at, updated_at, "
    "schema_version, payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, '{}') "
    "ON CONFLICT(workspace_id, package_id, offered_version) DO NOTHING";

}  // namespace

store::StoreResult<void> record_package_update_offer(store::Connection& connection, std::string_view workspace_id,
                                                     std::string_view package_id, std::string_view offered_version,
                                                     std::string_view channel, std::string_view now) {
  auto statement = TRY(connection.prepare(kRecordSql));
  TRYV(statement.bind_text(1, workspace_id));
  TRYV(statement.bind_text(2, package_id));
  TRYV(statement.bind_text(3, offered_version));
  TRYV(statement.bind_text(4, channel));
  TRYV(statement.bind_text(5, now));
  TRYV(statement.bind_int64(6, kStoreRowSchemaVersion));
  return statement.run();
}

}  // namespace vandrels::desktop::ipc
