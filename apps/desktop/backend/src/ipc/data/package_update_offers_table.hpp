#pragma once
// The `package_update_offers` table: the statements the command layer runs on it, on the
// connection of a job already running.

#include <string_view>

#include "vandrels/store/error.hpp"

namespace vandrels::store {
class Connection;
}

namespace vandrels::desktop::ipc {

// Inserts the offer with `now` as offered and updated stamp. An offer already recorded for that
// package and version is kept as it is: offers come from their channel, not from a re-seed.
store::StoreResult<void> record_package_update_offer(store::Connection& connection, std::string_view workspace_id,
                                                     std::string_view package_id, std::string_view offered_version,
                                                     std::string_view channel, std::string_view now);

}  // namespace vandrels::desktop::ipc
