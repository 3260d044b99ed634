#include "ipc/workspaces/workspace_create.hpp"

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
#include "vandrels/base/files.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/contracts/workspace_adoption.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/git/command.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// Leftovers of discarded roots carry this prefix; a leading dot is never part of a workspace id.
constexpr std::string_view kDiscardedPrefix = ".removing-";

// The copy's message starts with the operation that failed; an open is of a folder or of a file
// depending on the entry the copy reached last.
std::string_view copy_step_prefix(const std::string& message, std::optional<base::EntryKind> last_entry) {
  if (message.starts_with("mkdir ")) return "create managed source: ";
  if (message.starts_with("read folder ")) return "read source directory: ";
  if (message.starts_with("stat ")) return "inspect source entry: ";
  if (message.starts_with("open ") && last_entry == base::EntryKind::dir) return "read source directory: ";
  return "copy source file: ";
}

std::expected<void, IpcErrorDto> copy_or_clone(const fs::path& source, const fs::path& managed_path) {
  if (source_is_git_repo(source)) return clone_git_source_safe_copy(source, managed_path);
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
    WorkspaceSourceModeDto source_mode, const fs::path& payload_source) {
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

  sweep_discarded_workspace_roots(workspace_root.parent_path());
  TRYV(claim_workspace_root(runtime, workspace_root, workspace_id));
  auto discard = [&](IpcErrorDto error) -> std::expected<WorkspaceRecord, IpcErrorDto> {
    discard_workspace_root(workspace_root);
    return std::unexpected(std::move(error));
  };

  fs::path managed_path = workspace_root / kManagedSourceFolder;
  if (auto copied = copy_or_clone(source, managed_path); !copied) return discard(std::move(copied).error());
  fs::path canonical_managed = fs::canonical(managed_path, ec);
  if (ec) return discard(IpcErrorDto::internal("canonicalize managed source: " + ec.message()));
  auto record = finalize_workspace_registration(runtime, workspace_id, display_name, workspace_root, canonical_managed,
                                                source_mode, recorded_source);
  if (!record) return discard(std::move(record).error());
  return record;
}

std::expected<WorkspaceRecord, IpcErrorDto> finalize_workspace_registration(
    AppRuntime& runtime, std::string_view workspace_id, std::string_view display_name, const fs::path& workspace_root,
    const fs::path& managed_path, WorkspaceSourceModeDto source_mode, const std::optional<fs::path>& source_path) {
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
  const std::string& written_id = checkpoint->manifest.id.text();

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

  std::string payload = workspace_payload_json(managed_path, written_id, source_mode, source_path);
  TRYV(insert_workspace_row(runtime, ws, display_name, payload));

  WorkspaceRecord record;
  record.workspace_id = ws;
  record.display_name = std::string(display_name);
  record.state = std::string(kWorkspaceStateActive);
  record.managed_path = managed_path;
  record.initial_checkpoint_id = written_id;
  record.current_checkpoint_id = written_id;
  record.source_mode = source_mode;
  return record;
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
  if (::rename(workspace_root.c_str(), aside.c_str()) == 0) {
    (void)remover(aside);
  } else {
    (void)remover(workspace_root);
  }
}

void sweep_discarded_workspace_roots(const fs::path& workspaces_folder) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(workspaces_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with(kDiscardedPrefix)) leftovers.push_back(it->path());
  for (const fs::path& leftover : leftovers) (void)base::remove_tree(leftover);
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
