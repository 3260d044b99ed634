#pragma once
// The migrations that create and evolve the Workspace Store's schema. Their SQL texts are
// compiled into the program; each applied one is recorded in a bookkeeping table together with
// the SHA-384 digest of its exact text, so a store that was migrated by a different text (or by
// a build that knows migrations this one does not) is refused instead of half-understood.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/hash.hpp"
#include "vandrels/store/error.hpp"

namespace vandrels::store {

class Pool;

// The bookkeeping table: one row per applied migration.
inline constexpr std::string_view kMigrationTable = "store_migrations";

struct Migration {
  std::int64_t version = 0;
  std::string_view description;
  std::string_view sql;
  base::Sha384Digest checksum{};  // SHA-384 of `sql`
};

// This build's migrations in ascending version order; the texts and their checksums are fixed
// when the program is built.
std::span<const Migration> embedded_migrations();

struct MigrationError {
  std::string message;
  std::optional<std::int64_t> version;  // the migration the failure is about, when there is one

  MigrationError(std::string text, std::optional<std::int64_t> about = std::nullopt)
      : message(std::move(text)), version(about) {}
  // A failure of the pool itself (time-out, closed pool, connection lost).
  explicit MigrationError(const StoreError& error) : message(error.message) {}

  const std::string& text() const { return message; }
};

// Brings the store up to date with the embedded migrations: refuses a store whose bookkeeping
// records a migration as not successful, or records a version this build does not have; then
// walks the migrations in order, checking the checksum of each recorded one and applying each
// unrecorded one in its own transaction together with its bookkeeping row. Holds the pool's
// connection for the whole run. Answers the versions it applied (empty for a current store).
std::expected<std::vector<std::int64_t>, MigrationError> run_migrations(Pool& pool);
// The same with another migration set (ascending, distinct versions).
std::expected<std::vector<std::int64_t>, MigrationError> run_migrations(Pool& pool,
                                                                        std::span<const Migration> migrations);

}  // namespace vandrels::store
