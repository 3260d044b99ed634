// What the schema promises about related rows: cascades, set-null references, and the rows
// it refuses. Runs against a store made by the real migrations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_test_support.hpp"

namespace vandrels::store {
namespace {

using testing::count_rows;
using testing::exec;

// One row in every table, all of workspace w1, the references between them filled in.
constexpr std::string_view kSeed = R"sql(
BEGIN;
INSERT INTO workspaces VALUES ('w1', 'One', 'active', 't0', 't0', 4, '{}');
INSERT INTO workspaces VALUES ('w2', 'Two', 'active', 't0', 't0', 4, '{}');
INSERT INTO workspace_threads VALUES ('th1', 'w1', 'Thread', 'open', 't0', 't0', 4, '{}');
INSERT INTO messages VALUES ('m1', 'w1', 'th1', 'actor', 'note', 't0', 1, 4, '{}');
INSERT INTO context_items VALUES ('ci1', 'w1', 'th1', 'file', NULL, 't0', 't0', 4, '{}');
INSERT INTO tasks VALUES ('ta1', 'w1', 'th1', 'Task', 'open', NULL, 't0', 't0', 4, '{}');
INSERT INTO artifacts VALUES ('ar1', 'w1', 'th1', 'ta1', 'doc', NULL, 't0', 't0', 4, '{}');
INSERT INTO checkpoints (checkpoint_id, workspace_id, checkpoint_kind, created_at, db_event_position,
                         schema_version, manifest_json)
    VALUES ('cp1', 'w1', 'manual', 't0', 0, 4, '{}');
INSERT INTO review_packets VALUES ('rp1', 'w1', 'th1', 'cp1', 'agent', 'open', 't0', 't0', 4, '{}');
INSERT INTO approvals VALUES ('ap1', 'rp1', 'w1', 'actor', 'review', 'approve', 't0', 4, '{}');
INSERT INTO checks VALUES ('ck1', 'rp1', 'w1', 'lint', 'passed', 't0', NULL, 4, '{}');
INSERT INTO conflict_cards VALUES ('cc1', 'rp1', 'w1', 'text', 'open', 't0', 't0', 4, '{}');
INSERT INTO audit_events (audit_event_id, workspace_id, event_type, event_hash, created_at, schema_version,
                          payload_json)
    VALUES ('ae1', 'w1', 'created', 'h', 't0', 4, '{}');
INSERT INTO vandrels VALUES ('v1', 'w1', 'r1', 'draft', 't0', 't0', 4, '{}');
INSERT INTO vandrel_runs VALUES ('vr1', 'v1', 'r1', 'w1', 'th1', 'running', 't0', NULL, 4, '{}');
INSERT INTO teammate_devices (device_id, workspace_id, principal_ref, trust_status, public_key_ref,
                              schema_version, payload_json)
    VALUES ('d1', 'w1', 'p', 'trusted', 'k', 4, '{}');
INSERT INTO shared_workspace_channels VALUES ('ch1', 'w1', 'open', NULL, 't0', 't0', 4, '{}');
INSERT INTO tabular_grids VALUES ('g1', 'w1', 'rp1', 'Grid', 'h', 'open', 't0', 't0', 4, '{}');
INSERT INTO grid_columns VALUES ('gc1', 'g1', 'w1', 'k', 'text', 'high', NULL, 0, 4, '{}');
INSERT INTO grid_rows VALUES ('gr1', 'g1', 'w1', 'src', 'h', 0, 4, '{}');
INSERT INTO column_runs VALUES ('cr1', 'g1', 'gc1', 'w1', 'done', 'h', 't0', NULL, 4, '{}');
INSERT INTO grid_cells VALUES ('ce1', 'g1', 'gr1', 'gc1', 'w1', 'cr1', 'done', 'open', 'h', 't0', 4, '{}');
INSERT INTO run_events (run_id, workspace_id, thread_id, run_sequence, event_kind, event_detail, created_at,
                        schema_version)
    VALUES ('run1', 'w1', 'th1', 1, 'started', 'x', 't0', 4);
INSERT INTO installed_packages VALUES ('w1', 'pkg', 'entry', '1.0.0', NULL, 'seed', NULL, 't0', 't0', 4, '{}');
INSERT INTO package_update_offers VALUES ('w1', 'pkg', '1.1.0', 'stable', 't0', 't0', 4, '{}');
INSERT INTO package_skipped_versions VALUES ('w1', 'pkg', '1.0.5', 't0', 4, '{}');
INSERT INTO org_catalog_policies VALUES ('w1', 'pkg', 'allowed', NULL, NULL, 't0', 't0', 4, '{}');
INSERT INTO installed_packages VALUES ('w2', 'pkg', 'entry', '1.0.0', NULL, 'seed', NULL, 't0', 't0', 4, '{}');
COMMIT;
)sql";

// Every table whose rows go with their workspace.
const std::vector<std::string> kCascadingTables = {
    "workspace_threads", "messages",         "context_items",       "tasks",
    "artifacts",         "checkpoints",      "review_packets",      "approvals",
    "checks",            "conflict_cards",   "vandrels",            "vandrel_runs",
    "teammate_devices",  "shared_workspace_channels", "tabular_grids", "grid_columns",
    "grid_rows",         "column_runs",      "grid_cells",          "run_events",
    "installed_packages", "package_update_offers", "package_skipped_versions", "org_catalog_policies",
};

// Fixture for every test below: the base SetUp applies all migrations to a new database in a
// temporary folder, and this SetUp then loads the seed. Each test therefore starts from the same
// seeded rows, and no test sees another test's changes.
class SchemaTest : public testing::MigratedStore {
 protected:
  void SetUp() override {
    MigratedStore::SetUp();
    // The seed must come after the base SetUp, because its inserts need the migrated tables. The
    // seed runs as one transaction, so any failing insert leaves none of its rows.
    ok(kSeed);
  }
  // Both arguments are pasted straight into the SQL text, so callers pass only fixed strings. With
  // the default filter it counts workspace w1's rows. count_rows gives -1 and records a failure if
  // the query fails.
  std::int64_t rows_of(const std::string& table, const std::string& where = "workspace_id = 'w1'") {
    return count_rows(pool_, "SELECT count(*) FROM " + table + " WHERE " + where);
  }
};

TEST_F(SchemaTest, DeletingAWorkspaceTakesItsRowsAlongAndKeepsItsAuditTrail) {
  // Precondition: the seed put exactly one w1 row in each listed table. A later count of 0
  // therefore shows a cascade happened, not that the table was empty to begin with.
  for (const auto& table : kCascadingTables) ASSERT_EQ(rows_of(table), 1) << table;

  ok("DELETE FROM workspaces WHERE workspace_id = 'w1'");

  for (const auto& table : kCascadingTables) EXPECT_EQ(rows_of(table), 0) << table;
  // The audit row is not removed. Its workspace_id is set to NULL, so the trail outlives the
  // workspace it recorded.
  EXPECT_EQ(rows_of("audit_events", "audit_event_id = 'ae1' AND workspace_id IS NULL"), 1);
  // w2 has its own installed_packages row with the same package id. It must survive, which shows
  // the cascade follows only w1's reference.
  EXPECT_EQ(rows_of("installed_packages", "workspace_id = 'w2'"), 1);  // another workspace's rows stay
}

TEST_F(SchemaTest, DeletingAReferencedRowClearsOrRemovesItsDependents) {
  // A deletion and the checks that must hold right after it. A count of 1 with "IS NULL" means the
  // dependent row was kept and its reference cleared. A count of 0 means the dependent row was
  // removed.
  struct Case {
    const char* deletion;
    // "SELECT count(*) ..." queries and the count each must give after the deletion
    std::vector<std::pair<std::string, std::int64_t>> expect;
  };
  // Example: deleting thread th1 clears thread_id in context_items, tasks, artifacts,
  // review_packets, vandrel_runs and run_events, each still with one row. The same deletion
  // removes the message m1, so messages counts 0.
  const std::vector<Case> cases = {
      {"DELETE FROM checkpoints WHERE checkpoint_id = 'cp1'",
       {{"SELECT count(*) FROM review_packets WHERE review_packet_id = 'rp1' AND base_checkpoint_id IS NULL", 1}}},
      {"DELETE FROM workspace_threads WHERE thread_id = 'th1'",
       {{"SELECT count(*) FROM context_items WHERE thread_id IS NULL", 1},
        {"SELECT count(*) FROM tasks WHERE thread_id IS NULL", 1},
        {"SELECT count(*) FROM artifacts WHERE thread_id IS NULL", 1},
        {"SELECT count(*) FROM review_packets WHERE thread_id IS NULL", 1},
        {"SELECT count(*) FROM vandrel_runs WHERE thread_id IS NULL", 1},
        {"SELECT count(*) FROM run_events WHERE thread_id IS NULL", 1},
        {"SELECT count(*) FROM messages", 0}}},
      {"DELETE FROM tasks WHERE task_id = 'ta1'", {{"SELECT count(*) FROM artifacts WHERE task_id IS NULL", 1}}},
      {"DELETE FROM review_packets WHERE review_packet_id = 'rp1'",
       {{"SELECT count(*) FROM tabular_grids WHERE review_packet_id IS NULL", 1},
        {"SELECT count(*) FROM approvals", 0},
        {"SELECT count(*) FROM checks", 0},
        {"SELECT count(*) FROM conflict_cards", 0}}},
      {"DELETE FROM column_runs WHERE column_run_id = 'cr1'",
       {{"SELECT count(*) FROM grid_cells WHERE column_run_id IS NULL", 1}}},
      {"DELETE FROM tabular_grids WHERE grid_id = 'g1'",
       {{"SELECT count(*) FROM grid_columns", 0},
        {"SELECT count(*) FROM grid_rows", 0},
        {"SELECT count(*) FROM column_runs", 0},
        {"SELECT count(*) FROM grid_cells", 0}}},
  };
  for (const auto& c : cases) {
    // Labels every failure inside this iteration with the deletion text, so a wrong count shows
    // which case it came from.
    SCOPED_TRACE(c.deletion);
    // Each case runs in a transaction that is rolled back, so every case starts from the seed.
    auto counts = pool_.run([&](Connection& db) -> StoreResult<std::vector<std::int64_t>> {
      // The deletion and its checks share one connection and one transaction. The checks therefore
      // see the deletion's effects before the rollback undoes them.
      TRYV(db.begin());
      TRYV(db.execute(c.deletion));
      std::vector<std::int64_t> out;
      for (const auto& [query, expected] : c.expect) {
        auto q = TRY(db.prepare(query));
        // The step result is not looked at because a count(*) query always yields one row.
        TRY(q.step());
        // The counts are collected in the same order as c.expect. The comparison below relies on
        // that, matching them up by index.
        out.push_back(TRY(q.column_int64(0)));
      }
      TRYV(db.rollback());
      return out;
    });
    // Any failing step ends the whole run, for example a deletion the schema refuses or a bad
    // check query. That is reported here with the store's message before any count is compared.
    ASSERT_TRUE(counts.has_value()) << counts.error().message;
    for (std::size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ((*counts)[i], c.expect[i].second) << c.expect[i].first;
  }
}

TEST_F(SchemaTest, RefusesRowsTheSchemaRulesOut) {
  struct Case {
    const char* statement;
    const char* message;
  };
  // The first four statements carry schema_version 5, while the seeded rows use 4, and each fails
  // a foreign key check. Deleting version 4 from store_schema_version is refused the same way.
  // Deleting v1 is refused while the seeded vandrel_runs row vr1 names it.
  const std::vector<Case> cases = {
      {"INSERT INTO workspaces VALUES ('w5', 'Five', 'active', 't0', 't0', 5, '{}')", "FOREIGN KEY constraint failed"},
      {"INSERT INTO review_packets VALUES ('rp5', 'w1', NULL, NULL, 'agent', 'open', 't0', 't0', 5, '{}')",
       "FOREIGN KEY constraint failed"},
      {"INSERT INTO installed_packages VALUES ('w1', 'p5', 'e', '1', NULL, 'seed', NULL, 't0', 't0', 5, '{}')",
       "FOREIGN KEY constraint failed"},
      {"INSERT INTO run_events (run_id, workspace_id, run_sequence, event_kind, event_detail, created_at, "
       "schema_version) VALUES ('run5', 'w1', 1, 'started', 'x', 't0', 5)",
       "FOREIGN KEY constraint failed"},
      {"INSERT INTO review_packets VALUES ('rp6', 'nowhere', NULL, NULL, 'agent', 'open', 't0', 't0', 4, '{}')",
       "FOREIGN KEY constraint failed"},
      {"DELETE FROM vandrels WHERE vandrel_id = 'v1'", "FOREIGN KEY constraint failed"},
      {"DELETE FROM store_schema_version WHERE version = 4", "FOREIGN KEY constraint failed"},
      {"INSERT INTO org_catalog_policies VALUES ('w1', 'p7', 'revoked', NULL, NULL, 't0', 't0', 4, '{}')",
       "CHECK constraint failed: policy IN ('allowed', 'pinned', 'blocked')"},
      {"INSERT INTO store_schema_version VALUES (0, 't0', 'zero')", "CHECK constraint failed: version > 0"},
      {"INSERT INTO run_events (run_id, workspace_id, run_sequence, event_kind, event_detail, created_at, "
       "schema_version) VALUES ('run1', 'w1', 1, 'again', 'x', 't0', 4)",
       "UNIQUE constraint failed: run_events.run_id, run_events.run_sequence"},
      {"INSERT INTO installed_packages VALUES ('w1', 'pkg', 'e', '2', NULL, 'seed', NULL, 't0', 't0', 4, '{}')",
       "UNIQUE constraint failed: installed_packages.workspace_id, installed_packages.package_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // Each statement runs alone through exec, outside any transaction. A statement that was
    // wrongly accepted would stay in the store for the cases after it.
    auto refused = exec(pool_, c.statement);
    ASSERT_FALSE(refused.has_value());
    // The refusal must come from the database itself, as a Database kind of error. The message
    // text is compared in full, so the exact constraint that fired is checked, not just that
    // something failed.
    EXPECT_EQ(refused.error().kind, StoreErrorKind::Database);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // The refused delete left the vandrel in place.
  EXPECT_EQ(rows_of("vandrels", "vandrel_id = 'v1'"), 1);
}

TEST_F(SchemaTest, DeviceColumnsOfOlderRowsTakeTheirDefaults) {
  // The seed's inserts into checkpoints and teammate_devices list their columns and leave out the
  // device columns. So these counts show that the migrations give such rows the device id
  // "legacy-device" and sequence 1.
  EXPECT_EQ(rows_of("checkpoints", "originating_device_id = 'legacy-device' AND device_sequence = 1"), 1);
  EXPECT_EQ(rows_of("teammate_devices", "originating_device_id = 'legacy-device' AND device_sequence = 1"), 1);
}

}  // namespace
}  // namespace vandrels::store
