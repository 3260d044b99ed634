#pragma once
// The `workspaces` table: every statement the command layer runs on it. Rows come back as
// stored; what a row's payload means is the workspace record's business
// (workspaces/workspace.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/store/error.hpp"

namespace vandrels::store {
class Connection;
}

namespace vandrels::desktop::ipc {

class AppRuntime;

// The two states a row can be in, as stored.
inline constexpr std::string_view kWorkspaceStateActive = "active";
inline constexpr std::string_view kWorkspaceStateArchived = "archived";

// The four columns the workspace operations read, as stored.
struct WorkspaceRow {
  std::string workspace_id;
  std::string display_name;
  std::string state;
  std::string payload_json;
};

// None when there is no row of that id.
std::expected<std::optional<WorkspaceRow>, IpcErrorDto> find_workspace_row(AppRuntime& runtime, std::string_view workspace_id);

// Any row of that id, even one whose payload no longer reads.
std::expected<bool, IpcErrorDto> workspace_row_exists(AppRuntime& runtime, std::string_view workspace_id);

// Every row, ordered by workspace id (byte order).
std::expected<std::vector<WorkspaceRow>, IpcErrorDto> list_workspace_rows(AppRuntime& runtime);

// The rows of one state, ordered by workspace id.
std::expected<std::vector<WorkspaceRow>, IpcErrorDto> list_workspace_rows_in_state(AppRuntime& runtime, std::string_view state);

// Inserts a row in state "active" with the current time as created and updated stamp.
std::expected<void, IpcErrorDto> insert_workspace_row(AppRuntime& runtime, std::string_view workspace_id,
                                                      std::string_view display_name, std::string_view payload_json);

// Compare-and-set of the state: NotFound without a row, Conflict when the row is in another state.
std::expected<void, IpcErrorDto> update_workspace_state(AppRuntime& runtime, std::string_view workspace_id,
                                                        std::string_view expected_state, std::string_view new_state);

// NotFound when there was no row. Touches nothing on disk.
std::expected<void, IpcErrorDto> delete_workspace_row(AppRuntime& runtime, std::string_view workspace_id);

// The stored payload; a missing row is the store's own "no rows returned ..." failure.
std::expected<std::string, IpcErrorDto> read_workspace_payload(AppRuntime& runtime, std::string_view workspace_id);

// Replaces the payload and stamps the row; NotFound when there is no row.
std::expected<void, IpcErrorDto> write_workspace_payload(AppRuntime& runtime, std::string_view workspace_id,
                                                         std::string_view payload_json);

// The same two statements on a connection a job already holds, for a transaction that spans
// tables: the payload (none without a row), and the number of rows the write changed.
store::StoreResult<std::optional<std::string>> read_workspace_payload(store::Connection& connection,
                                                                      std::string_view workspace_id);
store::StoreResult<std::int64_t> write_workspace_payload(store::Connection& connection, std::string_view workspace_id,
                                                         std::string_view payload_json);

}  // namespace vandrels::desktop::ipc
