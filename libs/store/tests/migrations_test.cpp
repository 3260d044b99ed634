#include "vandrels/store/migrations.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store_test_support.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::store {
namespace {

using testing::count_rows;
using testing::exec;
using testing::open_pool;
using testing::read_file;
using testing::TempDir;

// What the sqlite3 shell's ".schema" prints: every stored CREATE statement in schema order,
// each followed by ";".
std::string schema_dump(Pool& pool) {
  // TRY leaves the lambda early with the first failing step's error. On failure EXPECT_TRUE
  // records it, and value_or hands back an empty string, so a comparison with a golden file fails
  // instead of reading an empty expected.
  auto dump = pool.run([](Connection& db) -> StoreResult<std::string> {
    // Entries with NULL sql, such as the automatic indexes of PRIMARY KEY and UNIQUE, are left
    // out. Ordering by rowid keeps the order in which the entries were created.
    auto q = TRY(db.prepare("SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid"));
    std::string out;
    while (TRY(q.step())) out += TRY(q.column_text(0)) + ";\n";
    return out;
  });
  EXPECT_TRUE(dump.has_value()) << dump.error().message;
  return dump.value_or("");
}

// Each table's foreign keys and indexes (the implicit ones of PRIMARY KEY and UNIQUE too).
std::string structure_dump(Pool& pool) {
  auto dump = pool.run([](Connection& db) -> StoreResult<std::string> {
    std::string out;
    // Grouping by table and foreign key id folds a multi-column key into one line, for example "a,
    // b" on both the from side and the to side.
    auto fks = TRY(db.prepare(
        "SELECT m.name, f.id, group_concat(f.\"from\", ', '), f.\"table\", group_concat(f.\"to\", ', '), "
        "f.on_delete, f.on_update FROM sqlite_schema m, pragma_foreign_key_list(m.name) f "
        "WHERE m.type = 'table' GROUP BY m.name, f.id ORDER BY m.name, f.id"));
    out += "foreign keys:\n";
    while (TRY(fks.step())) {
      out += "  " + TRY(fks.column_text(0)) + " (" + TRY(fks.column_text(2)) + ") -> " + TRY(fks.column_text(3)) +
             " (" + TRY(fks.column_text(4)) + ") on delete " + TRY(fks.column_text(5)) + ", on update " +
             TRY(fks.column_text(6)) + "\n";
    }
    // The inner subquery orders each index's columns by seqno, so a multi-column index lists them
    // in key order. The origin column tells a CREATE INDEX index apart from one made by UNIQUE or
    // PRIMARY KEY.
    auto indexes = TRY(db.prepare(
        "SELECT m.name, il.name, il.\"unique\", il.origin, "
        "(SELECT group_concat(name, ', ') FROM (SELECT ii.name FROM pragma_index_info(il.name) ii ORDER BY ii.seqno)) "
        "FROM sqlite_schema m, pragma_index_list(m.name) il WHERE m.type = 'table' ORDER BY m.name, il.name"));
    out += "indexes:\n";
    while (TRY(indexes.step())) {
      // Column 2 is the 0 or 1 unique flag; only a nonzero value adds " unique".
      out += "  " + TRY(indexes.column_text(0)) + ": " + TRY(indexes.column_text(1)) +
             (TRY(indexes.column_int64(2)) ? " unique" : "") + " [" + TRY(indexes.column_text(3)) + "] (" +
             TRY(indexes.column_text(4)) + ")\n";
    }
    return out;
  });
  EXPECT_TRUE(dump.has_value()) << dump.error().message;
  return dump.value_or("");
}

// Lists only the application's tables. The ESCAPE is needed because "_" is a LIKE wildcard:
// without it, 'sqlite_%' would also match any name that starts with "sqlite" followed by some
// other character. The bookkeeping table is excluded, so the counts of 27 and 23 below are counts
// of schema tables only.
std::vector<std::string> schema_tables(Pool& pool) {
  auto names = pool.run([](Connection& db) -> StoreResult<std::vector<std::string>> {
    auto q = TRY(db.prepare(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "AND name <> 'store_migrations' ORDER BY name"));
    std::vector<std::string> out;
    while (TRY(q.step())) out.push_back(TRY(q.column_text(0)));
    return out;
  });
  EXPECT_TRUE(names.has_value()) << names.error().message;
  return names.value_or(std::vector<std::string>{});
}

// One row of store_migrations. The defaulted == lets ASecondStartRunsNothing compare the whole
// table before and after a second run.
struct BookkeepingRow {
  std::int64_t version;
  std::string description;
  std::string installed_on;
  std::int64_t success;
  std::vector<std::uint8_t> checksum;
  std::int64_t execution_time;
  friend bool operator==(const BookkeepingRow&, const BookkeepingRow&) = default;
};

std::vector<BookkeepingRow> bookkeeping_rows(Pool& pool) {
  auto rows = pool.run([](Connection& db) -> StoreResult<std::vector<BookkeepingRow>> {
    auto q = TRY(db.prepare(
        "SELECT version, description, installed_on, success, checksum, execution_time FROM store_migrations "
        "ORDER BY version"));
    std::vector<BookkeepingRow> out;
    while (TRY(q.step())) {
      // The field order of the aggregate must follow the SELECT list, because each column is read
      // by its index.
      out.push_back(BookkeepingRow{TRY(q.column_int64(0)), TRY(q.column_text(1)), TRY(q.column_text(2)),
                                   TRY(q.column_int64(3)), TRY(q.column_blob(4)), TRY(q.column_int64(5))});
    }
    return out;
  });
  EXPECT_TRUE(rows.has_value()) << rows.error().message;
  return rows.value_or(std::vector<BookkeepingRow>{});
}

// Turns a braced list into the vector type that run_migrations returns, so EXPECT_EQ can compare
// the two directly.
std::vector<std::int64_t> versions(std::initializer_list<std::int64_t> list) { return list; }

// Pairs each embedded migration with its file by position. The description is the file name
// without its number prefix and extension, with underscores read as spaces, for example
// "0003_run_transcript_events.sql" gives "run transcript events".
TEST(EmbeddedMigrationsTest, AreTheFilesWithTheirSha384) {
  auto set = embedded_migrations();
  // ASSERT rather than EXPECT, so the loop below cannot index past the four expected entries.
  ASSERT_EQ(set.size(), 4u);
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {1, "0001_workspace_store.sql"},
      {2, "0002_device_identity_causal_sequence.sql"},
      {3, "0003_run_transcript_events.sql"},
      {4, "0004_installed_package_state.sql"},
  };
  const std::vector<std::string> descriptions = {"workspace store", "device identity causal sequence",
                                                 "run transcript events", "installed package state"};
  for (std::size_t i = 0; i < set.size(); ++i) {
    SCOPED_TRACE(expected[i].second);
    EXPECT_EQ(set[i].version, expected[i].first);
    EXPECT_EQ(set[i].description, descriptions[i]);
    EXPECT_EQ(set[i].sql, read_file(std::filesystem::path(VANDRELS_STORE_MIGRATIONS_DIR) / expected[i].second));
    auto digest = base::sha384(set[i].sql);
    ASSERT_TRUE(digest.has_value());
    // Compared as hex so that a mismatch prints readable digests.
    EXPECT_EQ(base::to_hex(set[i].checksum), base::to_hex(*digest));
    EXPECT_EQ(set[i].sql.rfind("PRAGMA foreign_keys = ON;", 0), 0u);
  }
}

TEST(MigrationsTest, AFreshStoreGetsExactlyTheSchema) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  auto applied = run_migrations(pool);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(*applied, versions({1, 2, 3, 4}));

  // 27 tables after all four migrations; AStoreAtVersionThreeGetsOnlyTheFourth sees 23 after
  // three, so the fourth migration adds four tables.
  EXPECT_EQ(schema_tables(pool).size(), 27u);
  EXPECT_EQ(schema_dump(pool), read_file(VANDRELS_STORE_GOLDEN_DIR "/schema.sql"));
  EXPECT_EQ(structure_dump(pool), read_file(VANDRELS_STORE_GOLDEN_DIR "/structure.txt"));

  auto rows = bookkeeping_rows(pool);
  ASSERT_EQ(rows.size(), 4u);
  auto set = embedded_migrations();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].version);
    EXPECT_EQ(rows[i].version, set[i].version);
    EXPECT_EQ(rows[i].description, set[i].description);
    EXPECT_EQ(rows[i].success, 1);
    EXPECT_EQ(rows[i].checksum, std::vector<std::uint8_t>(set[i].checksum.begin(), set[i].checksum.end()));
    EXPECT_GE(rows[i].execution_time, 0);  // -1 until the time is written after the commit
    EXPECT_EQ(rows[i].installed_on.size(), 19u) << rows[i].installed_on;  // "YYYY-MM-DD HH:MM:SS"
  }

  // store_schema_version is filled by the migration SQL itself, apart from the runner's
  // store_migrations rows, so its contents come straight from the .sql files.
  auto schema_versions = pool.run([](Connection& db) -> StoreResult<std::string> {
    auto q = TRY(db.prepare("SELECT version, applied_at, description FROM store_schema_version ORDER BY version"));
    std::string out;
    while (TRY(q.step())) {
      out += std::to_string(TRY(q.column_int64(0))) + " | " + TRY(q.column_text(1)) + " | " + TRY(q.column_text(2)) + "\n";
    }
    return out;
  });
  ASSERT_TRUE(schema_versions.has_value());
  EXPECT_EQ(*schema_versions,
            "1 | 2026-06-25T00:00:00Z | R-02 initial workspace store schema\n"
            "2 | 2026-06-27T00:00:00Z | R-13 device identity and per-device causal sequence\n"
            "3 | 2026-07-08T00:00:00Z | LF-04 run-transcript event stream + resume cursor\n"
            "4 | 2026-07-10T00:00:00Z | CC-29 installed package state, update offers, skipped versions, and org "
            "catalog policy\n");
}

// The inner block destroys the first pool before a second one opens the same file, which is how a
// restart looks to run_migrations.
TEST(MigrationsTest, ASecondStartRunsNothing) {
  TempDir dir;
  std::vector<BookkeepingRow> before;
  std::string schema_before;
  {
    Pool pool = open_pool(dir.database());
    ASSERT_TRUE(run_migrations(pool).has_value());
    before = bookkeeping_rows(pool);
    schema_before = schema_dump(pool);
  }
  Pool pool = open_pool(dir.database());
  auto applied = run_migrations(pool);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_TRUE(applied->empty());
  EXPECT_EQ(bookkeeping_rows(pool), before);
  EXPECT_EQ(schema_dump(pool), schema_before);
  // Still four rows, so no migration's INSERT ran again on the second start.
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM store_schema_version"), 4);
}

TEST(MigrationsTest, AStoreAtVersionThreeGetsOnlyTheFourth) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  // first(3) limits the run to versions 1 to 3, which leaves the store as a build with only three
  // migrations would.
  auto first = run_migrations(pool, embedded_migrations().first(3));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, versions({1, 2, 3}));
  EXPECT_EQ(schema_tables(pool).size(), 23u);

  auto rest = run_migrations(pool);
  ASSERT_TRUE(rest.has_value()) << rest.error().message;
  EXPECT_EQ(*rest, versions({4}));
  EXPECT_EQ(schema_dump(pool), read_file(VANDRELS_STORE_GOLDEN_DIR "/schema.sql"));
}

// Each case changes the bookkeeping behind the runner's back with raw SQL. The next full run must
// then fail with the given message and version, and leave the schema exactly as it was.
TEST(MigrationsTest, RefusesAStoreItCannotTrust) {
  struct Case {
    const char* name;
    bool migrated_first;  // all four applied before the tampering
    const char* tamper;
    const char* message;
    std::int64_t version;
  };
  const std::vector<Case> cases = {
      {"tampered checksum", true, "UPDATE store_migrations SET checksum = zeroblob(48) WHERE version = 2",
       "migration 2 was previously applied but has been modified", 2},
      {"a migration this build does not have", true,
       "INSERT INTO store_migrations (version, description, success, checksum, execution_time) "
       "VALUES (5, 'from a later build', TRUE, zeroblob(48), 1)",
       "migration 5 was previously applied but is missing in this build", 5},
      {"a migration that did not complete", true, "UPDATE store_migrations SET success = FALSE WHERE version = 3",
       "migration 3 is partially applied; the store records it as not successful", 3},
      {"an unknown migration on a store without schema", false,
       "INSERT INTO store_migrations (version, description, success, checksum, execution_time) "
       "VALUES (5, 'from a later build', TRUE, zeroblob(48), 1)",
       "migration 5 was previously applied but is missing in this build", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps one case's tampering out of the next.
    TempDir dir;
    Pool pool = open_pool(dir.database());
    // An empty set only creates the bookkeeping table.
    auto prepared = run_migrations(pool, c.migrated_first ? embedded_migrations() : std::span<const Migration>());
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    ASSERT_TRUE(exec(pool, c.tamper).has_value());
    const auto schema_before = schema_dump(pool);

    auto run = run_migrations(pool);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, c.message);
    EXPECT_EQ(run.error().version, c.version);
    EXPECT_EQ(schema_dump(pool), schema_before);  // nothing was applied
  }
}

// Builds Migrations from ad hoc SQL with real SHA-384 checksums. Each text is held through a
// unique_ptr, so it keeps its address while texts_ grows and lives as long as this object.
class CustomMigrations {
 public:
  Migration add(std::int64_t version, std::string sql) {
    texts_.push_back(std::make_unique<std::string>(std::move(sql)));
    auto digest = base::sha384(*texts_.back());
    EXPECT_TRUE(digest.has_value());
    // If hashing fails, EXPECT_TRUE has already recorded the failure, and a default digest is used
    // only so that a Migration can still be returned.
    return Migration{version, "test migration", *texts_.back(), digest.value_or(base::Sha384Digest{})};
  }

 private:
  std::vector<std::unique_ptr<std::string>> texts_;
};

// The first run skips version 2, so the store records 1 and 3; then 3's checksum is changed. The
// full run walks the versions in order: it applies 2 and commits it, then stops at 3's mismatch,
// so 2 and its table t2 remain even though the run fails.
TEST(MigrationsTest, WalksInOrderSoAnEarlierGapIsFilledBeforeALaterMismatchFails) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  CustomMigrations texts;
  const Migration m1 = texts.add(1, "CREATE TABLE t1 (x);");
  const Migration m2 = texts.add(2, "CREATE TABLE t2 (x);");
  const Migration m3 = texts.add(3, "CREATE TABLE t3 (x);");
  const std::vector<Migration> without_two = {m1, m3};
  // ASSERT_EQ compares the result with a plain vector, which succeeds only if the run succeeded
  // and returned exactly these versions.
  ASSERT_EQ(run_migrations(pool, without_two), versions({1, 3}));
  ASSERT_TRUE(exec(pool, "UPDATE store_migrations SET checksum = zeroblob(48) WHERE version = 3").has_value());

  const std::vector<Migration> all = {m1, m2, m3};
  auto run = run_migrations(pool, all);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message, "migration 3 was previously applied but has been modified");
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM store_migrations WHERE version = 2 AND success"), 1);
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM sqlite_schema WHERE name = 't2'"), 1);
}

// Migration 2 creates t2 and inserts a row before it fails on a missing table. The checks show
// that all of migration 2 is undone (no t2, no bookkeeping row), while migration 1 stays applied
// and recorded as successful.
TEST(MigrationsTest, AFailingMigrationLeavesNothingOfItselfAndKeepsTheOnesBefore) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  CustomMigrations texts;
  const std::vector<Migration> broken = {
      texts.add(1, "CREATE TABLE t1 (x);"),
      texts.add(2, "CREATE TABLE t2 (x);\nINSERT INTO t2 VALUES (1);\nINSERT INTO missing VALUES (1);"),
  };
  auto run = run_migrations(pool, broken);
  ASSERT_FALSE(run.has_value());
  // The message joins "migration N failed: " with the database's own error text.
  EXPECT_EQ(run.error().message, "migration 2 failed: no such table: missing");
  EXPECT_EQ(run.error().version, 2);
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM sqlite_schema WHERE name = 't1'"), 1);
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM sqlite_schema WHERE name = 't2'"), 0);
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM store_migrations"), 1);
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM store_migrations WHERE version = 1 AND success"), 1);

  // Once fixed, the next start applies it.
  const std::vector<Migration> fixed = {broken[0], texts.add(2, "CREATE TABLE t2 (x);")};
  EXPECT_EQ(run_migrations(pool, fixed), versions({2}));
}

// Versions 2 and then 1 are refused before anything is written: sqlite_schema stays completely
// empty, so even the bookkeeping table is not created. An empty but ordered set does create it, as
// RefusesAStoreItCannotTrust shows.
TEST(MigrationsTest, RefusesASetOutOfOrder) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  auto set = embedded_migrations();
  const std::vector<Migration> shuffled = {set[1], set[0]};
  auto run = run_migrations(pool, shuffled);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(count_rows(pool, "SELECT count(*) FROM sqlite_schema"), 0);
}

}  // namespace
}  // namespace vandrels::store
