#pragma once
// The `package_skipped_versions` table: the statement the command layer runs on it.

#include <expected>
#include <string_view>

#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/store/error.hpp"

namespace vandrels::store {
class Connection;
}

namespace vandrels::desktop::ipc {

class AppRuntime;

// Records the skipped version with `now` as its stamp; a version skipped before keeps its row
// and its first stamp.
store::StoreResult<void> skip_package_version(store::Connection& connection, std::string_view workspace_id,
                                              std::string_view package_id, std::string_view version, std::string_view now);
// The same as a job of its own.
std::expected<void, IpcErrorDto> skip_package_version(AppRuntime& runtime, std::string_view workspace_id,
                                                      std::string_view package_id, std::string_view version,
                                                      std::string_view now);

}  // namespace vandrels::desktop::ipc
