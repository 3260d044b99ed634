#include "ipc/harness/harness.hpp"
#include "ipc/workspaces/workspace_lifecycle.hpp"

#include <utility>

#include "ipc/events.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_git.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/path_rules.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/git/libgit2.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// A removal first renames its folder to a name no workspace id or managed copy can take (a
// leading dot), so a removal that fails part way never leaves a half tree under the real name.
// Workspace creation sweeps what is left under this prefix in the workspaces folder.
constexpr std::string_view kRemovingPrefix = ".removing-";

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path normal(const fs::path& path) {
  fs::path n = path.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

// ---- git reading (libgit2; the git command line would run programs the repository names) ----

// How many commits HEAD's branch is ahead of its upstream: 0 without an upstream or on a
// detached or unborn head; nullopt when the repository cannot be read.
std::optional<std::size_t> commits_ahead_of_upstream(const fs::path& folder) {
  auto repo = git::open_repository(folder);
  if (!repo) return std::nullopt;
  git_reference* raw_head = nullptr;
  int rc = git_repository_head(&raw_head, repo->get());
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return 0;
  if (rc != 0) return std::nullopt;
  git::Reference head(raw_head);
  if (!git_reference_is_branch(head.get())) return 0;
  // The upstream as git's "@{upstream}" finds it for the usual layout: branch.<b>.remote and
  // branch.<b>.merge, the remote's branch under refs/remotes/<remote>/ ("." is this repository).
  // Read straight from the configuration: libgit2's own upstream lookup leaks in the regex
  // library on this platform.
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo->get()) != 0) return std::nullopt;
  git::Config config(raw_config);
  const std::string branch = git_reference_shorthand(head.get());
  const char* remote_name = nullptr;
  const char* merge_name = nullptr;
  if (git_config_get_string(&remote_name, config.get(), ("branch." + branch + ".remote").c_str()) != 0 ||
      git_config_get_string(&merge_name, config.get(), ("branch." + branch + ".merge").c_str()) != 0)
    return 0;
  const std::string remote(remote_name);
  const std::string merge(merge_name);
  constexpr std::string_view kHeads = "refs/heads/";
  std::string upstream_name;
  if (remote == ".")
    upstream_name = merge;
  else if (merge.starts_with(kHeads))
    upstream_name = "refs/remotes/" + remote + "/" + merge.substr(kHeads.size());
  else
    return 0;
  git_oid remote_oid;
  if (git_reference_name_to_id(&remote_oid, repo->get(), upstream_name.c_str()) != 0) return 0;
  const git_oid* local = git_reference_target(head.get());
  const git_oid* remote_target = &remote_oid;
  if (local == nullptr) return std::nullopt;
  std::size_t ahead = 0, behind = 0;
  if (git_graph_ahead_behind(&ahead, &behind, repo->get(), local, remote_target) != 0) return std::nullopt;
  return ahead;
}

// ---- gate ----

ArchiveWarningDto to_dto(contracts::ArchiveWarning warning) {
  switch (warning) {
    case contracts::ArchiveWarning::UncommittedChanges:
      return ArchiveWarningDto::UncapturedChanges;
    case contracts::ArchiveWarning::WorkStateUnknown:
      return ArchiveWarningDto::NotFinished;
    case contracts::ArchiveWarning::UnpushedCommits:
      break;
  }
  return ArchiveWarningDto::UnpushedWork;
}

struct GatePlan {
  contracts::ArchiveEffect effect;
  std::vector<ArchiveWarningDto> warnings;
};

std::expected<GatePlan, IpcErrorDto> ask_gate(AppRuntime& runtime, const WorkspaceRecord& record,
                                             contracts::ArchiveOperation operation) {
  auto plan = contracts::plan_archive(observe_archive_state(runtime, record), operation);
  if (!plan)
    return std::unexpected(IpcErrorDto::internal(
        std::string(plan.error() == contracts::ArchiveBlock::NoRecoveryPoint ? kNoRecoveryPointText : kWorkOnlyHereText)));
  GatePlan out{plan->effect, {}};
  for (contracts::ArchiveWarning w : plan->warnings) out.warnings.push_back(to_dto(w));
  return out;
}

// The effect's name as the contract writes it ("ArchiveRecoverable", ...).
std::string effect_name(contracts::ArchiveEffect effect) {
  std::string text = base::to_json_text(effect);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// ---- where things are ----

// The root the rule gives for the id, never one derived from the payload.
std::expected<fs::path, IpcErrorDto> rule_root(AppRuntime& runtime, std::string_view workspace_id) {
  return workspace_root_for(runtime, workspace_id);
}

// A managed copy's path as the payload stores it must be exactly the id's "source": anything
// else is a payload we do not trust to name a folder we may remove or fill.
std::expected<fs::path, IpcErrorDto> checked_managed_copy(AppRuntime& runtime, const WorkspaceRecord& record) {
  const fs::path root = TRY(rule_root(runtime, record.workspace_id));
  const fs::path expected = root / kManagedSourceFolder;
  if (normal(record.managed_path) != normal(expected))
    return std::unexpected(IpcErrorDto::internal("workspace payload managed_path is not this workspace's managed copy"));
  return expected;
}

std::expected<versioning::VersioningStore, IpcErrorDto> open_store(const fs::path& root) {
  auto store = versioning::VersioningStore::initialize(root);
  if (!store) return std::unexpected(map_versioning_error(std::move(store).error()));
  return std::move(*store);
}

// The store of a record: a managed copy's root beside its checked "source", an in-place
// workspace's bookkeeping root.
std::expected<versioning::VersioningStore, IpcErrorDto> open_record_store(AppRuntime& runtime, const WorkspaceRecord& record) {
  if (record.source_mode == WorkspaceSourceModeDto::CopyIn) TRY(checked_managed_copy(runtime, record));
  return open_store(TRY(rule_root(runtime, record.workspace_id)));
}

// Renames path aside within its own folder and answers the new name. `what` starts the error
// text.
std::expected<fs::path, IpcErrorDto> move_aside(const fs::path& path, std::string_view what) {
  // What an earlier removal of the same folder could not finish goes first.
  const std::string leftover = std::string(kRemovingPrefix) + path.filename().string() + "-";
  std::error_code sweep_ec;
  for (fs::directory_iterator it(path.parent_path(), sweep_ec), end; !sweep_ec && it != end; it.increment(sweep_ec))
    if (it->path().filename().string().starts_with(leftover)) (void)base::remove_tree(it->path());
  std::int64_t now = TRY(current_unix_millis());
  const fs::path aside =
      path.parent_path() / (std::string(kRemovingPrefix) + path.filename().string() + "-" + std::to_string(now));
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return std::unexpected(IpcErrorDto::internal(std::string(what) + ec.message()));
  return aside;
}

std::expected<void, IpcErrorDto> remove_moved_aside(const fs::path& aside, std::string_view what) {
  if (auto removed = base::remove_tree(aside); !removed)
    return std::unexpected(IpcErrorDto::internal(std::string(what) + removed.error().message));
  return {};
}

// Renames path aside within its own folder, then removes it.
std::expected<void, IpcErrorDto> remove_aside(const fs::path& path, std::string_view what) {
  return remove_moved_aside(TRY(move_aside(path, what)), what);
}

// The record, refused when its payload names a managed copy other than the id's own.
std::expected<WorkspaceRecord, IpcErrorDto> load_checked(AppRuntime& runtime, std::string_view workspace_id) {
  WorkspaceRecord record = TRY(get_workspace(runtime, workspace_id));
  if (record.source_mode == WorkspaceSourceModeDto::CopyIn) TRY(checked_managed_copy(runtime, record));
  return record;
}

std::expected<WorkspaceApplyGuard, IpcErrorDto> claim(AppRuntime& runtime, std::string_view workspace_id) {
  WorkspaceApplyGuard guard = TRY(runtime.claim_workspace_apply(contracts::WorkspaceId(std::string(workspace_id))));
  TRYV(settle_interrupted_restore(runtime, workspace_id));
  // A packet apply that a killed process left half done is settled before the workspace is
  // archived, reclaimed, recovered or deleted.
  TRYV(recover_interrupted_review_packet_apply(runtime, workspace_id));
  return guard;
}

std::string archive_id_for(std::string_view checkpoint_id) { return std::string(checkpoint_id) + "-archive"; }

versioning::WorkspaceArchiveRequest archive_request(std::string_view workspace_id, const std::string& checkpoint_id,
                                                    std::string audit_ref, std::string label, std::int64_t now,
                                                    versioning::WorkspaceArchiveReason reason) {
  versioning::WorkspaceArchiveRequest request;
  request.archive_id = archive_id_for(checkpoint_id);
  request.workspace_id = versioning::WorkspaceId(std::string(workspace_id));
  request.checkpoint_id = versioning::CheckpointId(checkpoint_id);
  request.oplog_id = versioning::OplogId(initial_oplog_id(workspace_id));
  request.audit_ref = versioning::AuditEventId(std::move(audit_ref));
  request.label = std::move(label);
  request.at_unix_millis = static_cast<std::uint64_t>(now);
  request.reason = reason;
  return request;
}

// In place: the bookkeeping root goes, the user's folder stays.
std::expected<void, IpcErrorDto> drop_management(AppRuntime& runtime, const WorkspaceRecord& record) {
  const fs::path root = TRY(rule_root(runtime, record.workspace_id));
  TRYV(delete_workspace_row(runtime, record.workspace_id));
  return remove_in_place_bookkeeping_root(root, record, runtime.store_root());
}

// Whether the files at folder are exactly the checkpoint's: the live tree hashes to the file-tree
// reference its manifest stores. Every member file is read.
std::expected<bool, IpcErrorDto> tree_is_checkpoint(const versioning::VersioningStore& store, const fs::path& folder,
                                                    std::string_view checkpoint_id) {
  auto manifest = store.read_checkpoint_manifest(versioning::CheckpointId(std::string(checkpoint_id)));
  if (!manifest) return std::unexpected(map_versioning_error(std::move(manifest).error()));
  auto hashed = versioning::hash_tree(folder);
  if (!hashed) return std::unexpected(map_versioning_error(std::move(hashed).error()));
  return *hashed == manifest->file_tree_ref;
}

std::expected<void, IpcErrorDto> files_match_checkpoint(const versioning::VersioningStore& store, const fs::path& folder,
                                                        const std::string& checkpoint_id) {
  if (!TRY(tree_is_checkpoint(store, folder, checkpoint_id)))
    return std::unexpected(
        IpcErrorDto::internal("recover: the files at " + path_text(folder) + " do not match checkpoint " + checkpoint_id));
  return {};
}

// Removes a managed copy whose files were just captured as checkpoint_id. The copy is first
// renamed out of reach of anything still writing into it, then compared with the checkpoint: a
// file written or removed since the capture would be lost, so the copy goes back under its name
// and the reclaim answers Conflict. `commit` (the state change) runs only once the copy is known
// to be the checkpoint; when it fails, the copy goes back too.
template <typename Commit>
std::expected<void, IpcErrorDto> remove_captured_copy(const versioning::VersioningStore& store, const fs::path& managed,
                                                      std::string_view checkpoint_id, Commit commit) {
  constexpr std::string_view kWhat = "reclaim managed copy: ";
  const fs::path aside = TRY(move_aside(managed, kWhat));
  std::expected<void, IpcErrorDto> done = [&]() -> std::expected<void, IpcErrorDto> {
    if (!TRY(tree_is_checkpoint(store, aside, checkpoint_id))) return std::unexpected(IpcErrorDto::conflict());
    return commit();
  }();
  if (!done) {
    std::error_code ec;
    fs::rename(aside, managed, ec);
    if (ec)
      return std::unexpected(IpcErrorDto::internal(std::string(kWhat) + "the copy stays at " + path_text(aside) +
                                                   " because it cannot be put back: " + ec.message()));
    return done;
  }
  return remove_moved_aside(aside, kWhat);
}

}  // namespace

contracts::ArchiveObservation observe_archive_state(AppRuntime& runtime, const WorkspaceRecord& record) {
  contracts::ArchiveObservation o;
  o.in_place = record.source_mode == WorkspaceSourceModeDto::ReferenceInPlace;
  // Changes not captured yet, for every kind of workspace: the live tree is not the current
  // checkpoint's. A managed path that is gone holds nothing to lose; a tree that cannot be read
  // leaves the work state unknown.
  bool tree_known = true;
  if (auto root = rule_root(runtime, record.workspace_id)) {
    if (auto store = versioning::VersioningStore::initialize(*root)) {
      auto manifest = store->read_checkpoint_manifest(versioning::CheckpointId(record.current_checkpoint_id));
      o.has_recovery_point = manifest && versioning::validate_composite_manifest(*manifest).has_value();
      if (o.has_recovery_point && exists_no_follow(record.managed_path)) {
        auto same = tree_is_checkpoint(*store, record.managed_path, record.current_checkpoint_id);
        tree_known = same.has_value();
        o.has_uncommitted_changes = same.has_value() && !*same;
      }
    }
  }
  if (!source_is_git_repo(record.managed_path)) {
    o.work_state_known = tree_known;
    return o;
  }
  // A repository also counts what git has not committed, even when the checkpoint holds it.
  auto state = observe_repo_state(record.managed_path);
  auto ahead = commits_ahead_of_upstream(record.managed_path);
  if (state && !state->worktree_clean) o.has_uncommitted_changes = true;
  if (ahead) o.has_unpushed_commits = *ahead > 0;
  o.work_state_known = tree_known && state.has_value() && ahead.has_value();
  return o;
}

std::expected<WorkspaceArchiveResp, IpcErrorDto> archive_workspace(AppRuntime& runtime, std::string_view workspace_id,
                                                                   const std::optional<std::string>& label) {
  WorkspaceApplyGuard guard = TRY(claim(runtime, workspace_id));
  const WorkspaceRecord record = TRY(load_checked(runtime, workspace_id));
  if (record.state == kWorkspaceStateArchived) return std::unexpected(IpcErrorDto::conflict());
  GatePlan plan = TRY(ask_gate(runtime, record, contracts::ArchiveOperation::Archive));
  const versioning::VersioningStore store = TRY(open_record_store(runtime, record));
  const std::int64_t now = TRY(current_unix_millis());
  auto archived = store.archive_workspace(archive_request(workspace_id, record.current_checkpoint_id,
                                                          std::string(workspace_id) + "-archive-audit",
                                                          label.value_or(record.display_name), now,
                                                          versioning::WorkspaceArchiveReason::ManualArchive));
  if (!archived) return std::unexpected(map_versioning_error(std::move(archived).error()));
  TRYV(update_workspace_state(runtime, workspace_id, kWorkspaceStateActive, kWorkspaceStateArchived));
  return WorkspaceArchiveResp{archived->archive_id, std::move(plan.warnings), UiStateDto::Success};
}

std::expected<void, IpcErrorDto> recover_workspace(AppRuntime& runtime, std::string_view workspace_id) {
  WorkspaceApplyGuard guard = TRY(claim(runtime, workspace_id));
  const WorkspaceRecord record = TRY(load_checked(runtime, workspace_id));
  if (record.state != kWorkspaceStateArchived) return std::unexpected(IpcErrorDto::conflict());
  fs::path target = record.managed_path;
  if (record.source_mode == WorkspaceSourceModeDto::CopyIn) target = TRY(checked_managed_copy(runtime, record));
  const versioning::VersioningStore store = TRY(open_record_store(runtime, record));
  const std::string archive_id = archive_id_for(record.current_checkpoint_id);
  if (exists_no_follow(target)) {
    // After a reclaim the copy is gone; files found under its name again were not made from the
    // archive, so they are only taken back when they are exactly the archived checkpoint.
    auto archive = store.read_workspace_archive(archive_id);
    if (archive && archive->reason == versioning::WorkspaceArchiveReason::CloseOut &&
        archive->state == versioning::WorkspaceArchiveState::Archived)
      TRYV(files_match_checkpoint(store, target, record.current_checkpoint_id));
  } else {
    const std::int64_t now = TRY(current_unix_millis());
    auto recovered = store.recover_workspace_from_archive(archive_id, target, static_cast<std::uint64_t>(now),
                                                          versioning::AuditEventId(std::string(workspace_id) + "-recover-audit"));
    if (!recovered) return std::unexpected(map_versioning_error(std::move(recovered).error()));
    TRYV(files_match_checkpoint(store, target, recovered->archive.checkpoint_id.text()));
  }
  return update_workspace_state(runtime, workspace_id, kWorkspaceStateArchived, kWorkspaceStateActive);
}

std::expected<WorkspaceListArchivesResp, IpcErrorDto> list_workspace_archives(AppRuntime& runtime, std::string_view workspace_id) {
  const WorkspaceRecord record = TRY(load_checked(runtime, workspace_id));
  const versioning::VersioningStore store = TRY(open_record_store(runtime, record));
  auto records = store.list_workspace_archives(versioning::WorkspaceId(std::string(workspace_id)));
  if (!records) return std::unexpected(map_versioning_error(std::move(records).error()));
  WorkspaceListArchivesResp resp;
  for (const auto& r : *records) resp.archive_ids.push_back(r.archive_id);
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<WorkspaceReclaimResp, IpcErrorDto> reclaim_workspace(AppRuntime& runtime, std::string_view workspace_id,
                                                                   const std::optional<std::string>& label) {
  WorkspaceApplyGuard guard = TRY(claim(runtime, workspace_id));
  const WorkspaceRecord record = TRY(load_checked(runtime, workspace_id));
  if (record.state == kWorkspaceStateArchived) return std::unexpected(IpcErrorDto::conflict());
  GatePlan plan = TRY(ask_gate(runtime, record, contracts::ArchiveOperation::Reclaim));
  switch (plan.effect) {
    case contracts::ArchiveEffect::DropManagementOnly:
      TRYV(drop_management(runtime, record));
      return WorkspaceReclaimResp{"", std::move(plan.warnings), UiStateDto::Success};
    case contracts::ArchiveEffect::ReclaimManagedCopy:
      break;
    default:
      return std::unexpected(IpcErrorDto::internal("reclaim produced an unexpected effect: " + effect_name(plan.effect)));
  }
  const fs::path managed = TRY(checked_managed_copy(runtime, record));
  const versioning::VersioningStore store = TRY(open_record_store(runtime, record));
  versioning::CheckpointRecord checkpoint = TRY(capture_recovery_checkpoint(store, record, "reclaim"));
  const std::string& c = checkpoint.manifest.id.text();
  const std::int64_t now = TRY(current_unix_millis());
  auto archived = store.archive_workspace(archive_request(workspace_id, c, std::string(workspace_id) + "-reclaim-audit",
                                                          label.value_or(record.display_name), now,
                                                          versioning::WorkspaceArchiveReason::CloseOut));
  if (!archived) return std::unexpected(map_versioning_error(std::move(archived).error()));
  TRYV(update_workspace_current_checkpoint(runtime, record, c));
  TRYV(remove_captured_copy(store, managed, c, [&] {
    return update_workspace_state(runtime, workspace_id, kWorkspaceStateActive, kWorkspaceStateArchived);
  }));
  return WorkspaceReclaimResp{archived->archive_id, std::move(plan.warnings), UiStateDto::Success};
}

std::expected<WorkspaceDeletePermanentlyResp, IpcErrorDto> delete_workspace_permanently(AppRuntime& runtime,
                                                                                       std::string_view workspace_id) {
  WorkspaceApplyGuard guard = TRY(claim(runtime, workspace_id));
  const WorkspaceRecord record = TRY(load_checked(runtime, workspace_id));
  GatePlan plan = TRY(ask_gate(runtime, record, contracts::ArchiveOperation::DeletePermanently));
  switch (plan.effect) {
    case contracts::ArchiveEffect::DeleteManagedWorkspace: {
      TRY(checked_managed_copy(runtime, record));
      const fs::path root = TRY(rule_root(runtime, workspace_id));
      TRYV(delete_workspace_row(runtime, workspace_id));
      if (exists_no_follow(root)) TRYV(remove_aside(root, "delete managed workspace: "));
      break;
    }
    case contracts::ArchiveEffect::DropManagementOnly:
      TRYV(drop_management(runtime, record));
      break;
    default:
      return std::unexpected(IpcErrorDto::internal("delete produced an unexpected effect: " + effect_name(plan.effect)));
  }
  forget_workspace_harness_runs(runtime, workspace_id);
  return WorkspaceDeletePermanentlyResp{std::move(plan.warnings), UiStateDto::Success};
}

std::expected<void, IpcErrorDto> remove_in_place_bookkeeping_root(const fs::path& root, const WorkspaceRecord& record,
                                                                  const fs::path& store_root) {
  const fs::path r = normal(root);
  const fs::path store = normal(store_root);
  const fs::path user = normal(record.managed_path);
  if (r == store || !base::path_is_within(r, store) || r == user || base::path_is_within(user, r))
    return std::unexpected(IpcErrorDto::internal(std::string(kBookkeepingOutsideStoreText)));
  if (!exists_no_follow(r)) return {};
  if (auto removed = base::remove_tree(r); !removed)
    return std::unexpected(IpcErrorDto::internal("remove in-place bookkeeping root: " + removed.error().message));
  return {};
}

}  // namespace vandrels::desktop::ipc
