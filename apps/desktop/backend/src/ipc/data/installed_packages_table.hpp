#pragma once
// The `installed_packages` table: the statements the command layer runs on it. They take the
// connection of a job already running (the installed-state seeding runs them inside its one
// transaction); reading a workspace's whole installed state is the store library's
// list_installed_package_states.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/store/error.hpp"

namespace vandrels::store {
class Connection;
}

namespace vandrels::desktop::ipc {

struct InstalledPackageRow {
  std::string package_id;
  std::string catalog_entry_id;
  std::string installed_version;
  std::optional<std::string> rollback_version;
  std::string installed_via;
  std::optional<std::string> review_packet_id;
};

store::StoreResult<std::int64_t> count_installed_packages(store::Connection& connection, std::string_view workspace_id);

// Inserts the row with `now` as created and updated stamp; a row of the same package is
// updated instead (its created_at and payload stay).
store::StoreResult<void> upsert_installed_package(store::Connection& connection, std::string_view workspace_id,
                                                  const InstalledPackageRow& row, std::string_view now);

}  // namespace vandrels::desktop::ipc
