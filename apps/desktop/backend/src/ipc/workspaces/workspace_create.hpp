#pragma once
// Workspace creation: a private copy of a folder the user chose (a git clone when it is a clean
// repository) in <store root>/workspaces/<id>/source, a version store beside it with the initial
// checkpoint and the save point "Imported original source", and the `workspaces` row.
//
// Nothing is written into the user's folder. The root is built under a hidden name and moved to
// the id's name only when complete; every failure discards the whole root, and the row is
// inserted last, so a failed creation leaves neither a folder that holds the id nor a row. What
// a killed creation leaves is swept at start-up and by the next creation.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::webview {
class App;
}

namespace vandrels::desktop::ipc {

inline constexpr std::string_view kManagedSourceFolder = "source";
inline constexpr std::string_view kImportSavePointName = "Imported original source";
inline constexpr std::string_view kLocalInstallDevice = "device-local-install";
inline constexpr std::string_view kWorkspaceCreatedDetail = "Workspace created";

struct WorkspaceCreateReq {
  std::string workspace_id;
  std::string display_name;  // stored as given: not trimmed, may be empty
  std::string source_path;
  std::optional<WorkspaceSourceModeDto> source_mode;  // absent: copy-in

  friend bool operator==(const WorkspaceCreateReq&, const WorkspaceCreateReq&) = default;
};
constexpr auto describe(b::Tag<WorkspaceCreateReq>) {
  using R = WorkspaceCreateReq;
  return b::record<R>("WorkspaceCreateReq", b::field("workspace_id", &R::workspace_id),
                      b::field("display_name", &R::display_name), b::field("source_path", &R::source_path),
                      b::field("source_mode", &R::source_mode, b::kDefault | b::kSkipIfNone));
}

struct WorkspaceCreateResp {
  WorkspaceDto workspace;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<WorkspaceCreateResp>) {
  return b::record<WorkspaceCreateResp>("WorkspaceCreateResp", b::field("workspace", &WorkspaceCreateResp::workspace),
                                        b::field("ui_state", &WorkspaceCreateResp::ui_state));
}

// The answer of a command that created a workspace, after telling the page that the list
// changed ("workspace_list_changed", "Workspace created"); no event without an app.
WorkspaceCreateResp answer_created_workspace(const webview::App* app, WorkspaceRecord record);

// "{ws}-import-oplog": the operation-log id of a workspace's import.
std::string initial_oplog_id(std::string_view workspace_id);

// Creates a workspace from source_path, which is also recorded as the payload's source.
std::expected<WorkspaceRecord, IpcErrorDto> create_workspace_with_source_mode(AppRuntime& runtime, std::string_view workspace_id,
                                                                              std::string_view display_name,
                                                                              const std::filesystem::path& source_path,
                                                                              WorkspaceSourceModeDto source_mode);

// Runs on the complete new root while it still has its hidden name, before it is moved into
// place: what must exist with the workspace from its first moment goes in here. A failure
// discards the root and is the creation's answer.
using BeforeMoveIntoPlace =
    std::function<std::expected<void, IpcErrorDto>(const WorkspaceRecord& record, const std::filesystem::path& pending_root)>;

// How the managed copy is made: a clone when the source is a clean git repository, else a tree
// copy; or always a tree copy (a folder the program staged itself, whatever it holds).
enum class CreationCopy : std::uint8_t { clone_or_tree, tree };

// Copies source_path but records payload_source as where the data came from.
//
// The copy, the version store and before_move are built in a hidden, locked folder beside the
// final root (".creating-<id>-<pid>-<n>", marked ".vandrels/creation-pending"); the folder is
// renamed to the id's name, then the row is written, then the mark is removed. A process killed
// at any moment leaves either nothing the id depends on (a hidden folder, or a marked root
// without a row, both removed by sweep_workspace_leftovers) or a working workspace (a marked
// root with its row, whose mark the sweep drops).
std::expected<WorkspaceRecord, IpcErrorDto> create_workspace_with_source_mode_and_payload_source(
    AppRuntime& runtime, std::string_view workspace_id, std::string_view display_name, const std::filesystem::path& source_path,
    WorkspaceSourceModeDto source_mode, const std::filesystem::path& payload_source, const BeforeMoveIntoPlace& before_move = {},
    CreationCopy copy = CreationCopy::clone_or_tree);

// The version store of a new workspace root with the initial checkpoint of managed_path and the
// save point "Imported original source"; answers the checkpoint's id.
std::expected<std::string, IpcErrorDto> record_initial_import(const std::filesystem::path& workspace_root,
                                                              const std::filesystem::path& managed_path,
                                                              std::string_view workspace_id);

// For a claimed root whose managed path holds the workspace's files: the version store, the
// initial checkpoint and save point, then the row. Undoes nothing; the caller discards the root.
std::expected<WorkspaceRecord, IpcErrorDto> finalize_workspace_registration(
    AppRuntime& runtime, std::string_view workspace_id, std::string_view display_name,
    const std::filesystem::path& workspace_root, const std::filesystem::path& managed_path, WorkspaceSourceModeDto source_mode,
    const std::optional<std::filesystem::path>& source_path);

// Clones a repository whose work is all committed, on a branch, with no operation under way;
// otherwise Internal with the gap's sentence. The clone's "origin" is the source folder.
std::expected<void, IpcErrorDto> clone_git_source_safe_copy(const std::filesystem::path& source,
                                                            const std::filesystem::path& managed_path);

// Copies folders and regular files, hidden and empty ones included; symbolic links, special
// files and every entry named "node_modules" are left out. Errors name the failing step
// ("create managed source: ", "read source directory: ", "inspect source entry: ",
// "copy source file: ").
std::expected<void, IpcErrorDto> copy_source_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Removes a workspace root after a failed step. The root is first renamed to a hidden name no
// workspace id can take, so even a removal that fails part way leaves the id free; what could
// not be removed is swept by a later creation. A failed removal is written to standard error
// with its cause; it is not answered.
using TreeRemover = std::function<base::Result<void, base::IoError>(const std::filesystem::path&)>;
void discard_workspace_root(const std::filesystem::path& workspace_root, const TreeRemover& remove = {});

// Removes what earlier discards left in the folder that holds the workspace roots.
void sweep_discarded_workspace_roots(const std::filesystem::path& workspaces_folder);

// Removes what creations killed part way left under the store's workspaces folder, besides what
// earlier discards left: hidden roots still being built by no live process, and marked roots
// without a row. A marked root with its row only loses its mark. Roots whose creation still runs
// (their lock is held) are left alone. Run at start-up and before every creation.
void sweep_workspace_leftovers(AppRuntime& runtime);

}  // namespace vandrels::desktop::ipc
