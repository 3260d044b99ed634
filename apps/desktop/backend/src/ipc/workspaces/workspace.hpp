#pragma once
// A registered workspace: one `workspaces` row of the Workspace Store plus its JSON payload. This
// header holds the in-memory record, the payload with its writer and validating reader, the
// command view, and the rule that says where a workspace's hidden version store lives (its
// workspace root). The statements on `workspaces` are in data/workspaces_table.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/data/workspaces_table.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// The folder under the store root that holds one root folder per workspace.
inline constexpr std::string_view kWorkspacesFolder = "workspaces";

// How a workspace holds its files: a private managed copy, or the user's own folder.
enum class WorkspaceSourceModeDto : std::uint8_t { CopyIn, ReferenceInPlace };
constexpr auto describe(b::Tag<WorkspaceSourceModeDto>) {
  return b::enumeration<WorkspaceSourceModeDto>("WorkspaceSourceModeDto", "CopyIn", "ReferenceInPlace")
      .rule(b::Rename::KebabCase);
}

struct WorkspaceRecord {
  std::string workspace_id;
  std::string display_name;
  std::string state;                   // "active" or "archived"
  std::filesystem::path managed_path;  // as stored, not canonicalised
  std::string initial_checkpoint_id;
  std::string current_checkpoint_id;  // always filled by the reader
  WorkspaceSourceModeDto source_mode = WorkspaceSourceModeDto::CopyIn;

  friend bool operator==(const WorkspaceRecord&, const WorkspaceRecord&) = default;
};

// The document in "payload_json": compact JSON with snake_case keys in field order.
struct WorkspacePayload {
  std::string managed_path;
  std::string initial_checkpoint_id;
  std::optional<std::string> current_checkpoint_id;
  WorkspaceSourceModeDto source_mode = WorkspaceSourceModeDto::CopyIn;  // missing reads as copy-in
  std::optional<std::string> source_path;

  friend bool operator==(const WorkspacePayload&, const WorkspacePayload&) = default;
};
constexpr auto describe(b::Tag<WorkspacePayload>) {
  using P = WorkspacePayload;
  return b::record<P>("WorkspacePayload", b::field("managed_path", &P::managed_path),
                      b::field("initial_checkpoint_id", &P::initial_checkpoint_id),
                      b::field("current_checkpoint_id", &P::current_checkpoint_id, b::kSkipIfNone),
                      b::field("source_mode", &P::source_mode, b::kDefault),
                      b::field("source_path", &P::source_path, b::kSkipIfNone))
      .rule(b::Rename::SnakeCase);
}

// The command view of a workspace. A row that cannot be loaded is still listed by
// `workspace_list`, with what the row itself tells and `problem` saying why it is unusable;
// `problem` is left out for every workspace that loads.
struct WorkspaceDto {
  std::string workspace_id;
  std::string display_name;
  std::string state;
  std::string managed_path;
  std::string initial_checkpoint_id;
  WorkspaceSourceModeDto source_mode = WorkspaceSourceModeDto::CopyIn;
  std::optional<std::string> problem;

  friend bool operator==(const WorkspaceDto&, const WorkspaceDto&) = default;
};
constexpr auto describe(b::Tag<WorkspaceDto>) {
  using D = WorkspaceDto;
  return b::record<D>("WorkspaceDto", b::field("workspace_id", &D::workspace_id), b::field("display_name", &D::display_name),
                      b::field("state", &D::state), b::field("managed_path", &D::managed_path),
                      b::field("initial_checkpoint_id", &D::initial_checkpoint_id), b::field("source_mode", &D::source_mode),
                      b::field("problem", &D::problem, b::kSkipIfNone | b::kDefault));
}

// Text for paths shown or stored: invalid UTF-8 sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// ---- payload ----

// The payload of a new row: initial and current checkpoint both the given one. Paths are
// written as text (invalid UTF-8 replaced), so writing cannot fail.
std::string workspace_payload_json(const std::filesystem::path& managed_path, std::string_view checkpoint_id,
                                   WorkspaceSourceModeDto source_mode, const std::optional<std::filesystem::path>& source_path);

// Reads and validates a stored payload; the answer's current checkpoint is always present (the
// initial one when the stored one is absent or blank). require_existing asks that a copy-in
// managed path still exists (rows in state "active").
std::expected<WorkspacePayload, IpcErrorDto> workspace_payload_from_json(std::string_view payload_json,
                                                                         const std::filesystem::path& store_root,
                                                                         bool require_existing);

// ---- rows ----

std::expected<WorkspaceRecord, IpcErrorDto> workspace_record_from_row(const WorkspaceRow& row,
                                                                      const std::filesystem::path& store_root);

// NotFound when there is no row; a row whose payload does not validate is that Internal error.
std::expected<WorkspaceRecord, IpcErrorDto> get_workspace(AppRuntime& runtime, std::string_view workspace_id);

// Reserves the folder of a new workspace: Conflict when a row or a folder of that id exists. The
// folder it creates is the caller's to remove when its own later steps fail.
std::expected<void, IpcErrorDto> claim_workspace_root(AppRuntime& runtime, const std::filesystem::path& workspace_root,
                                                      std::string_view workspace_id);

// A stored payload with its current checkpoint moved to checkpoint_id, every other key as
// stored. With expected_current, BaseMoved unless the stored current checkpoint is that one.
std::expected<std::string, IpcErrorDto> payload_with_current_checkpoint(std::string_view stored_payload,
                                                                        const std::filesystem::path& store_root,
                                                                        const WorkspaceRecord& record,
                                                                        std::string_view checkpoint_id,
                                                                        std::optional<std::string_view> expected_current = {});

// Moves the stored current checkpoint; every other key keeps its stored value.
std::expected<void, IpcErrorDto> update_workspace_current_checkpoint(AppRuntime& runtime, const WorkspaceRecord& record,
                                                                     std::string_view checkpoint_id);

// ---- workspace roots ----

// <store root>/workspaces/<id>; Forbidden when the id is not a safe folder name.
std::expected<std::filesystem::path, IpcErrorDto> workspace_root_for(const std::filesystem::path& store_root,
                                                                     std::string_view workspace_id);
std::expected<std::filesystem::path, IpcErrorDto> workspace_root_for(const AppRuntime& runtime, std::string_view workspace_id);
// In place: the root for the id, so the version store never lies in the user's folder;
// copy-in: the parent of the managed path.
std::expected<std::filesystem::path, IpcErrorDto> workspace_root_for_record(const AppRuntime& runtime,
                                                                            const WorkspaceRecord& record);

WorkspaceDto to_dto(WorkspaceRecord record);

}  // namespace vandrels::desktop::ipc
