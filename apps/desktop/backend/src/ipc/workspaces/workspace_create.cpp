#include "ipc/workspaces/workspace_create.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "ipc/errors.hpp"
#include "ipc/events.hpp"
#include "ipc/helpers.hpp"
#include "ipc/workspaces/workspace_git.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hold_point.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/contracts/workspace_adoption.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/git/command.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// Leftovers of discarded roots and roots still being built carry these prefixes; a leading dot
// is never part of a workspace id.
constexpr std::string_view kDiscardedPrefix = ".removing-";
constexpr std::string_view kPendingPrefix = ".creating-";
// Inside a root's own app folder from the first moment of its creation until its row is
// written: a root that holds it and no row is the remains of a creation that never finished.
constexpr std::string_view kCreationMarker = ".vandrels/creation-pending";

// An exclusive lock on a folder, held by the creation that builds it. The kernel drops it when
// the process ends, however it ends, so a sweep that gets the lock knows nobody is building
// there any more. The lock stays with the folder across a rename.
std::optional<base::Fd> try_lock_folder(const fs::path& folder) {
  base::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return fd;
}

bool has_creation_marker(const fs::path& root) {
  struct stat st {};
  return ::lstat((root / kCreationMarker).c_str(), &st) == 0;
}

void sync_folder(const fs::path& folder) {
  base::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

WorkspaceRecord created_record(std::string_view workspace_id, std::string_view display_name, const fs::path& managed_path,
                               WorkspaceSourceModeDto source_mode, const std::string& checkpoint_id) {
  WorkspaceRecord record;
  record.workspace_id = std::string(workspace_id);
  record.display_name = std::string(display_name);
  record.state = std::string(kWorkspaceStateActive);
  record.managed_path = managed_path;
  record.initial_checkpoint_id = checkpoint_id;
  record.current_checkpoint_id = checkpoint_id;
  record.source_mode = source_mode;
  return record;
}

// A row of the id, or anything at its folder, keeps the id taken.
std::expected<void, IpcErrorDto> refuse_taken_workspace_id(AppRuntime& runtime, const fs::path& workspace_root,
                                                           std::string_view workspace_id) {
  if (workspace_root.parent_path().empty() || workspace_root.parent_path() == workspace_root)
    return std::unexpected(IpcErrorDto::internal("workspace root has no parent"));
  if (TRY(workspace_row_exists(runtime, workspace_id)))
    return std::unexpected(conflict("workspace id " + base::quote_json(workspace_id) + " is in use"));
  struct stat st {};
  if (::lstat(workspace_root.c_str(), &st) == 0)
    return std::unexpected(conflict("a folder is already at the workspace root " + base::quote_json(path_text(workspace_root))));
  return {};
}

// The root of a workspace while it is built: a hidden folder beside the final one, locked by
// this creation and marked, moved to the id's name only when it is complete.
class PendingWorkspaceRoot {
 public:
  static std::expected<PendingWorkspaceRoot, IpcErrorDto> make(const fs::path& workspaces_folder, std::string_view workspace_id) {
    static std::atomic<std::uint64_t> sequence{0};
    std::error_code ec;
    fs::create_directories(workspaces_folder, ec);
    if (ec) return std::unexpected(IpcErrorDto::internal("create workspaces root: " + ec.message()));
    const fs::path path = workspaces_folder / (std::string(kPendingPrefix) + std::string(workspace_id) + "-" +
                                               std::to_string(::getpid()) + "-" + std::to_string(++sequence));
    if (::mkdir(path.c_str(), 0755) != 0)
      return std::unexpected(IpcErrorDto::internal("claim workspace root: " + std::generic_category().message(errno)));
    PendingWorkspaceRoot pending(path);
    auto lock = try_lock_folder(path);
    if (!lock) {
      (void)base::remove_tree(path);
      return std::unexpected(IpcErrorDto::internal("claim workspace root: cannot lock " + path_text(path)));
    }
    pending.lock_ = std::move(*lock);
    base::WriteOptions options;
    options.create_parents = true;
    if (auto marked = base::atomic_write(path / kCreationMarker, "", options); !marked) {
      (void)base::remove_tree(path);
      return std::unexpected(IpcErrorDto::internal("claim workspace root: " + marked.error().message));
    }
    return pending;
  }

  const fs::path& path() const { return path_; }

  // Conflict when something took the id's folder meanwhile: the rename never replaces it.
  std::expected<void, IpcErrorDto> move_into_place(const fs::path& workspace_root) {
    if (int err = base::fault::inject(base::fault::Op::rename); err != 0)
      return std::unexpected(IpcErrorDto::internal("move workspace into place: " + std::generic_category().message(err)));
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, workspace_root.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      if (err == EEXIST)
        return std::unexpected(
            conflict("a folder is already at the workspace root " + base::quote_json(path_text(workspace_root))));
      return std::unexpected(IpcErrorDto::internal("move workspace into place: " + std::generic_category().message(err)));
    }
    sync_folder(workspace_root.parent_path());
    return {};
  }

  // The row is written: the folder is an ordinary workspace root from now on.
  void settle(const fs::path& workspace_root) {
    (void)::unlink((workspace_root / kCreationMarker).c_str());
    sync_folder((workspace_root / kCreationMarker).parent_path());
  }

 private:
  explicit PendingWorkspaceRoot(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  base::Fd lock_;
};

// The copy's message starts with the operation that failed; an open is of a folder or of a file
// depending on the entry the copy reached last.
std::string_view copy_step_prefix(const std::string& message, std::optional<base::EntryKind> last_entry) {
  if (message.starts_with("mkdir ")) return "create managed source: ";
  if (message.starts_with("read folder ")) return "read source directory: ";
  if (message.starts_with("stat ")) return "inspect source entry: ";
  if (message.starts_with("open ") && last_entry == base::EntryKind::dir) return "read source directory: ";
  return "copy source file: ";
}

std::expected<void, IpcErrorDto> copy_or_clone(const fs::path& source, const fs::path& managed_path, CreationCopy copy) {
  if (copy == CreationCopy::clone_or_tree && source_is_git_repo(source)) return clone_git_source_safe_copy(source, managed_path);
  return copy_source_tree(source, managed_path);
}

}  // namespace

std::string initial_oplog_id(std::string_view workspace_id) { return std::string(workspace_id) + "-import-oplog"; }

std::expected<WorkspaceRecord, IpcErrorDto> create_workspace_with_source_mode(AppRuntime& runtime, std::string_view workspace_id,
                                                                              std::string_view display_name,
                                                                              const fs::path& source_path,
                                                                              WorkspaceSourceModeDto source_mode) {
  return create_workspace_with_source_mode_and_payload_source(runtime, workspace_id, display_name, source_path, source_mode,
                                                              source_path);
}

std::expected<WorkspaceRecord, IpcErrorDto> create_workspace_with_source_mode_and_payload_source(
    AppRuntime& runtime, std::string_view workspace_id, std::string_view display_name, const fs::path& source_path,
    WorkspaceSourceModeDto source_mode, const fs::path& payload_source, const BeforeMoveIntoPlace& before_move,
    CreationCopy copy) {
  fs::path source = TRY(validate_import_source(source_path));
  fs::path recorded_source = TRY(validate_stable_source_path(payload_source));
  std::error_code ec;
  fs::path store_root = fs::canonical(runtime.store_root(), ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("canonicalize store root: " + ec.message()));
  // A copy of the store into itself, or of a folder the store lives in, would never end.
  if (base::path_is_within(source, store_root) || base::path_is_within(store_root, source))
    return std::unexpected(forbidden("create: the folder " + base::quote_json(path_text(source)) + " and the store overlap"));
  fs::path workspace_root = TRY(workspace_root_for(runtime, workspace_id));
  if (source_mode == WorkspaceSourceModeDto::ReferenceInPlace)
    return std::unexpected(gate_blocked("create: a workspace used in place is registered by adoption, not copied"));

  const fs::path workspaces_folder = workspace_root.parent_path();
  sweep_workspace_leftovers(runtime);
  TRYV(refuse_taken_workspace_id(runtime, workspace_root, workspace_id));
  PendingWorkspaceRoot pending = TRY(PendingWorkspaceRoot::make(workspaces_folder, workspace_id));
  auto discard = [&](IpcErrorDto error) -> std::expected<WorkspaceRecord, IpcErrorDto> {
    discard_workspace_root(pending.path());
    return std::unexpected(std::move(error));
  };

  // Everything is built under the pending name; the id's own folder appears only complete.
  const fs::path pending_managed = pending.path() / kManagedSourceFolder;
  if (auto copied = copy_or_clone(source, pending_managed, copy); !copied) return discard(std::move(copied).error());
  (void)fs::canonical(pending_managed, ec);
  if (ec) return discard(IpcErrorDto::internal("canonicalize managed source: " + ec.message()));
  auto checkpoint_id = record_initial_import(pending.path(), pending_managed, workspace_id);
  if (!checkpoint_id) return discard(std::move(checkpoint_id).error());
  WorkspaceRecord record = created_record(workspace_id, display_name, workspace_root / kManagedSourceFolder, source_mode,
                                          *checkpoint_id);
  if (before_move) {
    if (auto added = before_move(record, pending.path()); !added) return discard(std::move(added).error());
  }

  base::fault::hold_point("workspace_create:before_move_into_place");
  if (auto moved = pending.move_into_place(workspace_root); !moved) return discard(std::move(moved).error());
  // From here the folder is the id's; a failure discards it under its final name.
  auto discard_placed = [&](IpcErrorDto error) -> std::expected<WorkspaceRecord, IpcErrorDto> {
    discard_workspace_root(workspace_root);
    return std::unexpected(std::move(error));
  };
  base::fault::hold_point("workspace_create:before_row");
  std::string payload = workspace_payload_json(record.managed_path, *checkpoint_id, source_mode, recorded_source);
  if (auto inserted = insert_workspace_row(runtime, record.workspace_id, display_name, payload); !inserted)
    return discard_placed(std::move(inserted).error());
  base::fault::hold_point("workspace_create:before_settled");
  pending.settle(workspace_root);
  return record;
}

std::expected<std::string, IpcErrorDto> record_initial_import(const fs::path& workspace_root, const fs::path& managed_path,
                                                              std::string_view workspace_id) {
  const std::string ws(workspace_id);
  const versioning::CheckpointId checkpoint_id(ws + "-initial-import");
  const versioning::OplogId oplog_id(initial_oplog_id(ws));
  const versioning::AuditEventId audit_ref(ws + "-import-audit");
  const versioning::DeviceId device{std::string(kLocalInstallDevice)};

  auto store = versioning::VersioningStore::initialize(workspace_root);
  if (!store) return std::unexpected(map_versioning_error(std::move(store).error()));
  std::int64_t now = TRY(current_unix_millis());
  auto sequence = store->next_device_sequence(device);
  if (!sequence) return std::unexpected(map_versioning_error(std::move(sequence).error()));

  versioning::CheckpointInput input;
  input.checkpoint_id = checkpoint_id;
  input.oplog_id = oplog_id;
  input.workspace_id = versioning::WorkspaceId(ws);
  input.originating_device = device;
  input.audit_ref = audit_ref;
  input.source_root = managed_path;
  input.structured_state_ref = "structured/initial-import.json";
  input.agent_memory_ref = "agent-memory/initial-import.json";
  input.thread_context_ref = "threads/initial-import.json";
  input.audit_refs = {audit_ref};
  input.device_sequence = *sequence;
  input.at_unix_millis = now;
  input.db_event_position = 0;
  input.schema_version = 4;
  input.kind = versioning::OpKind::Import;
  auto checkpoint = store->create_checkpoint(std::move(input));
  if (!checkpoint) return std::unexpected(map_versioning_error(std::move(checkpoint).error()));

  versioning::SavePointRecord save_point;
  save_point.name = std::string(kImportSavePointName);
  save_point.checkpoint_id = checkpoint->manifest.id;
  save_point.workspace_id = versioning::WorkspaceId(ws);
  save_point.oplog_id = oplog_id;
  save_point.kind = versioning::OpKind::Import;
  save_point.at_unix_millis = static_cast<std::uint64_t>(now);
  save_point.audit_ref = audit_ref;
  if (auto recorded = store->record_save_point(save_point); !recorded)
    return std::unexpected(map_versioning_error(std::move(recorded).error()));
  return checkpoint->manifest.id.text();
}

std::expected<WorkspaceRecord, IpcErrorDto> finalize_workspace_registration(
    AppRuntime& runtime, std::string_view workspace_id, std::string_view display_name, const fs::path& workspace_root,
    const fs::path& managed_path, WorkspaceSourceModeDto source_mode, const std::optional<fs::path>& source_path) {
  std::string checkpoint_id = TRY(record_initial_import(workspace_root, managed_path, workspace_id));
  std::string payload = workspace_payload_json(managed_path, checkpoint_id, source_mode, source_path);
  TRYV(insert_workspace_row(runtime, workspace_id, display_name, payload));
  return created_record(workspace_id, display_name, managed_path, source_mode, checkpoint_id);
}

std::expected<void, IpcErrorDto> clone_git_source_safe_copy(const fs::path& source, const fs::path& managed_path) {
  contracts::RepoState state = TRY(observe_repo_state(source));
  contracts::AdoptionPlan plan = contracts::plan_adoption(state, std::nullopt);
  if (const auto* gap = std::get_if<contracts::adoption_plan::Gap>(&plan))
    return std::unexpected(IpcErrorDto::internal(std::string(adoption_gap_message(gap->reason))));
  const auto* safe_copy = std::get_if<contracts::adoption_plan::SafeCopy>(&plan);
  if (safe_copy == nullptr) return std::unexpected(IpcErrorDto::internal("git source could not be planned as a safe copy"));

  git::Command clone = git::hardened_git_command();
  // The plan's origin is display text; git gets the folder's own bytes.
  clone.args = {"-c", "core.fsmonitor=", "clone", "--local", "--origin", "origin", source.native(), managed_path.native()};
  clone.timeout = git::kCloneTimeout;
  auto run = git::run(clone);
  if (!run) return std::unexpected(IpcErrorDto::internal("run git clone for safe copy: " + run.error().message));
  if (!run->status.success()) {
    std::string err = base::utf8_lossy(run->err);
    return std::unexpected(
        IpcErrorDto::internal("git clone --local of " + safe_copy->managed_origin + " failed: " + std::string(base::trim(err))));
  }
  // The app keeps its own folder inside the copy; git must not count it as the user's change, or
  // the copy would look dirty to the archive gate and a permanent delete would be refused.
  const fs::path exclude = managed_path / ".git" / "info" / "exclude";
  std::string lines;
  if (auto existing = base::read_file(exclude, std::size_t{1} << 20)) lines = std::move(*existing);
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  lines += "/.vandrels/\n";
  base::WriteOptions write_options;
  write_options.create_parents = true;
  if (auto written = base::atomic_write(exclude, lines, write_options); !written)
    return std::unexpected(IpcErrorDto::internal("exclude app folders in safe copy: " + written.error().message));
  return {};
}

std::expected<void, IpcErrorDto> copy_source_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("create managed source: " + ec.message()));
  base::CopyOptions options;
  options.symlinks = base::Unsupported::skip;
  options.special = base::Unsupported::skip;
  std::optional<base::EntryKind> last_entry;
  // Called for every entry the copy reaches, just before it copies or enters it.
  options.exclude = [&](const base::WalkEntry& entry) {
    last_entry = entry.kind;
    return entry.name() == "node_modules";
  };
  auto copied = base::copy_tree(source, destination, options);
  if (!copied)
    return std::unexpected(
        IpcErrorDto::internal(std::string(copy_step_prefix(copied.error().message, last_entry)) + copied.error().message));
  return {};
}

void discard_workspace_root(const fs::path& workspace_root, const TreeRemover& remove) {
  static std::atomic<std::uint64_t> sequence{0};
  auto remover = remove ? remove : TreeRemover([](const fs::path& path) { return base::remove_tree(path); });
  fs::path aside = workspace_root.parent_path() / (std::string(kDiscardedPrefix) + workspace_root.filename().native() + "-" +
                                                   std::to_string(::getpid()) + "-" + std::to_string(++sequence));
  const bool moved_aside = ::rename(workspace_root.c_str(), aside.c_str()) == 0;
  auto removed = remover(moved_aside ? aside : workspace_root);
  // The caller's answer stays its own; what could not be removed is swept later, and said here.
  if (!removed)
    std::fprintf(stderr, "ipc: could not remove the workspace folder %s: %s\n", path_text(workspace_root).c_str(),
                 removed.error().message.c_str());
}

void sweep_discarded_workspace_roots(const fs::path& workspaces_folder) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(workspaces_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with(kDiscardedPrefix)) leftovers.push_back(it->path());
  for (const fs::path& leftover : leftovers) (void)base::remove_tree(leftover);
}

void sweep_workspace_leftovers(AppRuntime& runtime) {
  const fs::path workspaces_folder = runtime.store_root() / kWorkspacesFolder;
  sweep_discarded_workspace_roots(workspaces_folder);
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (fs::directory_iterator it(workspaces_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kPendingPrefix) || (!name.starts_with(".") && has_creation_marker(it->path())))
      candidates.push_back(it->path());
  }
  for (const fs::path& candidate : candidates) {
    // A creation that is still running holds its lock; only the remains of a dead one are free.
    auto lock = try_lock_folder(candidate);
    if (!lock) continue;
    const std::string name = candidate.filename().native();
    if (name.starts_with(kPendingPrefix)) {
      discard_workspace_root(candidate);
      continue;
    }
    if (!has_creation_marker(candidate)) continue;  // finished while we looked
    auto row = workspace_row_exists(runtime, name);
    if (!row) continue;  // the store cannot say; the next sweep decides
    if (*row) {
      // Killed after its row was written: a complete workspace.
      (void)::unlink((candidate / kCreationMarker).c_str());
    } else {
      discard_workspace_root(candidate);
    }
  }
}

WorkspaceCreateResp answer_created_workspace(const webview::App* app, WorkspaceRecord record) {
  if (app != nullptr)
    emit_workspace_runtime_event(*app, kWorkspaceListChanged, record.workspace_id, std::nullopt, kWorkspaceCreatedDetail);
  WorkspaceCreateResp resp;
  resp.workspace = to_dto(std::move(record));
  resp.ui_state = UiStateDto::Success;
  return resp;
}

}  // namespace vandrels::desktop::ipc
