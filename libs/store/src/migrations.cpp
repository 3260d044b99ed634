/*
 * Brings a database up to a migration set. A bookkeeping table is created if absent; the run
 * refuses to go on when any recorded migration is marked unsuccessful, when a recorded version is
 * missing from the set, or when a recorded checksum differs from the set's. Missing migrations are
 * applied in set order, each script and its bookkeeping row inside one db.transaction call, and
 * the elapsed time is written afterwards. The whole run is a single pool job, so no other SQL of
 * the pool runs between its steps.
 */
#include "vandrels/store/migrations.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "embedded_migrations.hpp"
#include "vandrels/store/connection.hpp"
#include "vandrels/store/pool.hpp"

namespace vandrels::store {

namespace {

using Recorded = std::map<std::int64_t, std::vector<std::uint8_t>>;
using Applied = std::vector<std::int64_t>;

std::string version_text(std::int64_t version) { return std::to_string(version); }

// The prefix sets bookkeeping failures apart from failures of a migration's own SQL.
MigrationError bookkeeping_error(const StoreError& error) {
  return MigrationError("migration bookkeeping: " + error.message);
}

// Lifts a store failure of a bookkeeping statement into the migration error.
template <class T>
std::expected<T, MigrationError> bookkeeping(StoreResult<T> result) {
  // Turns a StoreResult into the migration error type, keeping the value, or nothing when T is
  // void.
  if (!result) return std::unexpected(bookkeeping_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The inserts in this file always set success to TRUE and execution_time to -1, the latter until
// apply measures the time.
constexpr std::string_view kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS store_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

// Looks only for the lowest version marked not successful; with no such row the check passes.
std::expected<void, MigrationError> refuse_unsuccessful(Connection& db) {
  auto query = TRY(bookkeeping(db.prepare("SELECT version FROM store_migrations WHERE NOT success ORDER BY version LIMIT 1")));
  if (!TRY(bookkeeping(query.step()))) return {};
  std::int64_t version = TRY(bookkeeping(query.column_int64(0)));
  return std::unexpected(MigrationError(
      "migration " + version_text(version) + " is partially applied; the store records it as not successful", version));
}

// Keyed by version so the later checks look a migration up directly; a version that is not INTEGER
// or a checksum that is not BLOB fails the read as a bookkeeping error.
std::expected<Recorded, MigrationError> read_recorded(Connection& db) {
  auto query = TRY(bookkeeping(db.prepare("SELECT version, checksum FROM store_migrations ORDER BY version")));
  Recorded recorded;
  while (TRY(bookkeeping(query.step()))) {
    std::int64_t version = TRY(bookkeeping(query.column_int64(0)));
    recorded[version] = TRY(bookkeeping(query.column_blob(1)));
  }
  return recorded;
}

std::expected<void, MigrationError> apply(Connection& db, const Migration& migration) {
  const auto version = migration.version;
  auto failed = [&](const StoreError& error) {
    return MigrationError("migration " + version_text(version) + " failed: " + error.message, version);
  };
  const auto started = std::chrono::steady_clock::now();
  // The bookkeeping row is inserted only after the script has run without error, and both happen
  // within the same db.transaction call.
  auto committed = db.transaction([&](Connection& tx) -> StoreResult<void> {
    TRYV(tx.execute_script(migration.sql));
    auto record = TRY(tx.prepare(
        "INSERT INTO store_migrations (version, description, success, checksum, execution_time) "
        "VALUES (?1, ?2, TRUE, ?3, -1)"));
    TRYV(record.bind_int64(1, version));
    TRYV(record.bind_text(2, migration.description));
    TRYV(record.bind_blob(3, migration.checksum));
    return record.run();
  });
  // The message names the version, so the caller can see which migration failed.
  if (!committed) return std::unexpected(failed(committed.error()));

  // The measured time covers the script and the insert, in nanoseconds; it is written outside the
  // transaction, so a failure here leaves the migration applied with -1 and is reported as a
  // bookkeeping error.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  auto timing = db.prepare("UPDATE store_migrations SET execution_time = ?1 WHERE version = ?2");
  if (!timing) return std::unexpected(bookkeeping_error(timing.error()));
  TRYV(bookkeeping(timing->bind_int64(1, elapsed.count())));
  TRYV(bookkeeping(timing->bind_int64(2, version)));
  TRYV(bookkeeping(timing->run()));
  return {};
}

std::expected<Applied, MigrationError> migrate(Connection& db, std::span<const Migration> migrations) {
  // IF NOT EXISTS makes this step a no-op on every run after the first.
  TRYV(bookkeeping(db.execute(kCreateBookkeeping)));
  TRYV(refuse_unsuccessful(db));
  Recorded recorded = TRY(read_recorded(db));

  // Checked before anything is applied: a database recording versions 1, 2 and 3 refuses a build
  // whose set holds only 1 and 2.
  for (const auto& [version, checksum] : recorded) {
    bool known = std::any_of(migrations.begin(), migrations.end(),
                             [&](const Migration& m) { return m.version == version; });
    if (!known) {
      return std::unexpected(MigrationError(
          "migration " + version_text(version) + " was previously applied but is missing in this build", version));
    }
  }

  Applied applied;
  // Applied in set order. A version missing from the records is applied even if higher ones are
  // recorded: with {1, 3} recorded and a set of 1, 2, 3, only 2 runs.
  for (const Migration& migration : migrations) {
    auto found = recorded.find(migration.version);
    if (found == recorded.end()) {
      TRYV(apply(db, migration));
      applied.push_back(migration.version);
      continue;
    }
    // Compares lengths as well as bytes, so a checksum that is shorter or longer also counts as
    // modified.
    if (!std::equal(found->second.begin(), found->second.end(), migration.checksum.begin(), migration.checksum.end())) {
      return std::unexpected(MigrationError(
          "migration " + version_text(migration.version) + " was previously applied but has been modified",
          migration.version));
    }
  }
  // The versions applied by this run, in ascending order; empty when the database was already up
  // to date.
  return applied;
}

}  // namespace

std::span<const Migration> embedded_migrations() { return detail::embedded_migration_set(); }

std::expected<std::vector<std::int64_t>, MigrationError> run_migrations(Pool& pool) {
  return run_migrations(pool, embedded_migrations());
}

std::expected<std::vector<std::int64_t>, MigrationError> run_migrations(Pool& pool,
                                                                        std::span<const Migration> migrations) {
  // Requires strictly rising versions, so duplicates are refused too: 1, 2, 2 fails at version 2.
  // An empty set or one with a single entry passes.
  for (std::size_t i = 1; i < migrations.size(); ++i) {
    if (migrations[i].version <= migrations[i - 1].version) {
      return std::unexpected(MigrationError("migration set not in ascending version order at version " +
                                            version_text(migrations[i].version)));
    }
  }
  // Pool failures such as a timeout or a closed pool come back converted to MigrationError through
  // run's error conversion.
  return pool.run([&](Connection& db) { return migrate(db, migrations); });
}

}  // namespace vandrels::store
