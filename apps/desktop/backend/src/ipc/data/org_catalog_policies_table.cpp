/*
 * Seeds an organisation catalog policy row for one package in a workspace. It runs a single
 * prepared insert on a connection the caller already holds, so the write joins whatever job or
 * transaction that connection is in.
 */
#include "ipc/data/org_catalog_policies_table.hpp"

#include "ipc/data/store_job.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace {

// The caller's `now` fills both created_at and updated_at through the shared ?6, and payload_json
// starts as an empty object. On a (workspace_id, package_id) clash the statement does nothing and
// still succeeds, so the void result cannot tell an insert from a kept row.
constexpr std::string_view kSetSql =
    "INSERT INTO org_catalog_policies (workspace_id, package_id, policy, pinned_version, reason, created_at, updated_at, "
    "schema_version, payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, '{}') "
    "ON CONFLICT(workspace_id, package_id) DO NOTHING";

}  // namespace

store::StoreResult<void> set_org_catalog_policy(store::Connection& connection, std::string_view workspace_id,
                                                std::string_view package_id, const store::OrgCatalogPolicy& policy,
                                                std::string_view now) {
  // Each bind is checked, and the first failure returns its store error before run is reached.
  auto statement = TRY(connection.prepare(kSetSql));
  TRYV(statement.bind_text(1, workspace_id));
  TRYV(statement.bind_text(2, package_id));
  TRYV(statement.bind_text(3, store::org_catalog_policy_text(policy.policy)));
  TRYV(statement.bind_optional_text(4, policy.pinned_version));
  TRYV(statement.bind_optional_text(5, policy.reason));
  TRYV(statement.bind_text(6, now));
  TRYV(statement.bind_int64(7, kStoreRowSchemaVersion));
  return statement.run();
}

}  // namespace vandrels::desktop::ipc
