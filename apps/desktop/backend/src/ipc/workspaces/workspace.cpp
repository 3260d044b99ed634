/*
 * Reads and writes the JSON payload kept with each workspace row and turns rows into
 * WorkspaceRecord values. Every read goes through workspace_payload_from_json. It checks the
 * managed path against the canonical store root: inside it for copy-in, outside it for in-place.
 * It also fills a missing current checkpoint with the initial one and rejects unstable source
 * paths. A new workspace reserves its folder with claim_workspace_root before its row exists. The
 * current checkpoint is later moved by reading the stored payload, rewriting that one key and
 * writing it back.
 */
#include "ipc/workspaces/workspace.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "ipc/errors.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// Stored paths that cannot be canonicalised any more are compared as written, "." removed.
bool stored_path_within(const fs::path& stored, const fs::path& root) { return base::path_is_within(stored.lexically_normal(), root); }

// stat follows links, so a link that leads to a folder counts as a folder.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// require_existing changes only the copy-in check; in-place paths are judged the same way either
// way.
std::expected<void, IpcErrorDto> check_managed_path(const fs::path& managed, const fs::path& root, WorkspaceSourceModeDto mode,
                                                    bool require_existing) {
  std::error_code ec;
  if (mode == WorkspaceSourceModeDto::ReferenceInPlace) {
    // A ".." component is refused before any resolving, whether or not the folder still exists.
    if (base::has_parent_component(managed))
      return std::unexpected(IpcErrorDto::internal("workspace payload managed_path is not a stable absolute path"));
    fs::path canonical = fs::canonical(managed, ec);
    // When the folder resolves, its real path must be a folder outside the store root. When it
    // does not resolve, for example because it was removed, the stored text only has to not lie
    // within the root, so such a workspace still loads.
    bool valid = ec ? !stored_path_within(managed, root) : is_folder(canonical) && !base::path_is_within(canonical, root);
    if (!valid) return std::unexpected(IpcErrorDto::internal("in-place workspace payload managed_path is invalid"));
    return {};
  }
  fs::path canonical = fs::canonical(managed, ec);
  // An active copy-in workspace must still have a folder that resolves; other rows fall through to
  // the check on the stored text.
  if (ec && require_existing) return std::unexpected(IpcErrorDto::internal("canonicalize workspace managed_path: " + ec.message()));
  // Copy-in folders must lie within the store root: the real folder when it resolves, otherwise
  // the stored text, which must then have no ".." part.
  bool inside = ec ? !base::has_parent_component(managed) && stored_path_within(managed, root)
                   : is_folder(canonical) && base::path_is_within(canonical, root);
  if (!inside) return std::unexpected(IpcErrorDto::internal("workspace payload managed_path is outside store root"));
  return {};
}

}  // namespace

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

// Both checkpoint ids start out equal; source_path is written only when given, since the key is
// skipped when absent.
std::string workspace_payload_json(const fs::path& managed_path, std::string_view checkpoint_id,
                                   WorkspaceSourceModeDto source_mode, const std::optional<fs::path>& source_path) {
  WorkspacePayload payload;
  payload.managed_path = path_text(managed_path);
  payload.initial_checkpoint_id = std::string(checkpoint_id);
  payload.current_checkpoint_id = std::string(checkpoint_id);
  payload.source_mode = source_mode;
  if (source_path) payload.source_path = path_text(*source_path);
  return base::to_json_text(payload);
}

std::expected<WorkspacePayload, IpcErrorDto> workspace_payload_from_json(std::string_view payload_json,
                                                                         const fs::path& store_root, bool require_existing) {
  auto parsed = base::from_stored_text<WorkspacePayload>(payload_json);
  if (!parsed) return std::unexpected(IpcErrorDto::internal("parse workspace payload: " + parsed.error().message));
  WorkspacePayload payload = std::move(*parsed);
  fs::path managed(payload.managed_path);
  // A relative path would be resolved against the process's current folder, so it is refused
  // before any filesystem call.
  if (!managed.is_absolute())
    return std::unexpected(IpcErrorDto::internal("workspace payload managed_path is not a stable absolute path"));
  std::error_code ec;
  // The root is canonicalised so that it compares like-for-like with the canonicalised managed
  // path.
  fs::path root = fs::canonical(store_root, ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("canonicalize store root: " + ec.message()));
  TRYV(check_managed_path(managed, root, payload.source_mode, require_existing));
  if (base::is_blank(payload.initial_checkpoint_id))
    return std::unexpected(IpcErrorDto::internal("workspace payload missing initial checkpoint"));
  // Callers can rely on a current checkpoint: absent or blank falls back to the initial one, for
  // example a payload with only initial "a" reads as current "a".
  if (!payload.current_checkpoint_id || base::is_blank(*payload.current_checkpoint_id))
    payload.current_checkpoint_id = payload.initial_checkpoint_id;
  if (payload.source_path) {
    fs::path source(*payload.source_path);
    // Unlike managed_path, source_path need not exist and is not placed relative to the store
    // root; it only has to be absolute without "..".
    if (!source.is_absolute() || base::has_parent_component(source))
      return std::unexpected(IpcErrorDto::internal("workspace payload source_path is not a stable absolute path"));
  }
  return payload;
}

std::expected<WorkspaceRecord, IpcErrorDto> workspace_record_from_row(const WorkspaceRow& row, const fs::path& store_root) {
  // Only rows in the active state require a copy-in folder to still exist; every other state
  // tolerates a missing one.
  WorkspacePayload payload = TRY(workspace_payload_from_json(row.payload_json, store_root, row.state == kWorkspaceStateActive));
  WorkspaceRecord record;
  record.workspace_id = row.workspace_id;
  record.display_name = row.display_name;
  record.state = row.state;
  record.managed_path = fs::path(payload.managed_path);
  record.initial_checkpoint_id = std::move(payload.initial_checkpoint_id);
  // The reader always fills current_checkpoint_id, so it is dereferenced without a check.
  record.current_checkpoint_id = std::move(*payload.current_checkpoint_id);
  record.source_mode = payload.source_mode;
  return record;
}

std::expected<WorkspaceRecord, IpcErrorDto> get_workspace(AppRuntime& runtime, std::string_view workspace_id) {
  // A failed lookup is passed on; a missing row becomes NotFound, which workspace_get answers as
  // idle.
  std::optional<WorkspaceRow> row = TRY(find_workspace_row(runtime, workspace_id));
  if (!row) return std::unexpected(IpcErrorDto::not_found());
  return workspace_record_from_row(*row, runtime.store_root());
}

std::expected<void, IpcErrorDto> claim_workspace_root(AppRuntime& runtime, const fs::path& workspace_root,
                                                      std::string_view workspace_id) {
  fs::path parent = workspace_root.parent_path();
  // "/" is its own parent and a bare name has an empty one; neither can hold a workspace root.
  if (parent.empty() || parent == workspace_root) return std::unexpected(IpcErrorDto::internal("workspace root has no parent"));
  std::error_code ec;
  // The parent is made first so the single-level mkdir below can succeed; a parent that already
  // exists is fine.
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("create workspaces root: " + ec.message()));
  // Any row of this id is a conflict, even one whose payload no longer reads.
  if (TRY(workspace_row_exists(runtime, workspace_id)))
    return std::unexpected(conflict("workspace id " + base::quote_json(workspace_id) + " is in use"));
  // The exclusive creation decides between two claims of the same new workspace.
  if (::mkdir(workspace_root.c_str(), 0755) != 0) {
    // errno is saved at once because the calls that build the error could overwrite it.
    int err = errno;
    // A folder already at the root, whether another claim's or a leftover, is a Conflict rather
    // than an internal error.
    if (err == EEXIST)
      return std::unexpected(conflict("a folder is already at the workspace root " + base::quote_json(path_text(workspace_root))));
    return std::unexpected(IpcErrorDto::internal("claim workspace root: " + std::generic_category().message(err)));
  }
  return {};
}

std::expected<std::string, IpcErrorDto> payload_with_current_checkpoint(std::string_view stored_payload,
                                                                        const fs::path& store_root,
                                                                        const WorkspaceRecord& record,
                                                                        std::string_view checkpoint_id,
                                                                        std::optional<std::string_view> expected_current) {
  // Starting from the stored payload, not the record, keeps source_path and the other stored
  // fields as they were.
  WorkspacePayload payload =
      TRY(workspace_payload_from_json(stored_payload, store_root, record.state == kWorkspaceStateActive));
  // The stored current checkpoint, or the initial one when absent, must equal expected_current.
  // For example, with expected "c2" and stored current "c3" the move is refused with BaseMoved.
  if (expected_current && payload.current_checkpoint_id.value_or(payload.initial_checkpoint_id) != *expected_current)
    return std::unexpected(IpcErrorDto::base_moved());
  payload.current_checkpoint_id = std::string(checkpoint_id);
  return base::to_json_text(payload);
}

std::expected<void, IpcErrorDto> update_workspace_current_checkpoint(AppRuntime& runtime, const WorkspaceRecord& record,
                                                                     std::string_view checkpoint_id) {
  // No expected_current is passed, so this move never answers BaseMoved.
  const std::string stored = TRY(read_workspace_payload(runtime, record.workspace_id));
  const std::string moved = TRY(payload_with_current_checkpoint(stored, runtime.store_root(), record, checkpoint_id));
  return write_workspace_payload(runtime, record.workspace_id, moved);
}

std::expected<fs::path, IpcErrorDto> workspace_root_for(const fs::path& store_root, std::string_view workspace_id) {
  // Ids refused by safe_workspace_segment never form a path; its error is returned unchanged.
  std::string segment = TRY(safe_workspace_segment(workspace_id));
  return store_root / kWorkspacesFolder / segment;
}

std::expected<fs::path, IpcErrorDto> workspace_root_for(const AppRuntime& runtime, std::string_view workspace_id) {
  return workspace_root_for(runtime.store_root(), workspace_id);
}

std::expected<fs::path, IpcErrorDto> workspace_root_for_record(const AppRuntime& runtime, const WorkspaceRecord& record) {
  // In-place workspaces keep their version store under the app's own folder, never inside the
  // user's folder.
  if (record.source_mode == WorkspaceSourceModeDto::ReferenceInPlace) return workspace_root_for(runtime, record.workspace_id);
  fs::path managed = record.managed_path;
  // "/w/source/" names the same folder as "/w/source".
  if (!managed.has_filename()) managed = managed.parent_path();
  fs::path parent = managed.parent_path();
  // A managed path of "/" or a bare name has no parent to serve as the root.
  if (parent.empty() || parent == managed)
    return std::unexpected(IpcErrorDto::internal("workspace managed source has no parent"));
  return parent;
}

// The record is taken by value so its strings can be moved out; the current checkpoint is not part
// of the view.
WorkspaceDto to_dto(WorkspaceRecord record) {
  WorkspaceDto dto;
  dto.workspace_id = std::move(record.workspace_id);
  dto.display_name = std::move(record.display_name);
  dto.state = std::move(record.state);
  dto.managed_path = path_text(record.managed_path);
  dto.initial_checkpoint_id = std::move(record.initial_checkpoint_id);
  dto.source_mode = record.source_mode;
  return dto;
}

}  // namespace vandrels::desktop::ipc
