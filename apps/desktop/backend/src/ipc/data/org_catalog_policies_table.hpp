#pragma once
// The `org_catalog_policies` table: the statement the command layer runs on it, on the
// connection of a job already running.

#include <optional>
#include <string>
#include <string_view>

#include "vandrels/store/error.hpp"
#include "vandrels/store/packages.hpp"

namespace vandrels::store {
class Connection;
}

namespace vandrels::desktop::ipc {

// Inserts the package's policy with `now` as created and updated stamp. A policy already
// recorded for the package is kept: the organisation's decision is never overwritten by a seed.
store::StoreResult<void> set_org_catalog_policy(store::Connection& connection, std::string_view workspace_id,
                                                std::string_view package_id, const store::OrgCatalogPolicy& policy,
                                                std::string_view now);

}  // namespace vandrels::desktop::ipc
