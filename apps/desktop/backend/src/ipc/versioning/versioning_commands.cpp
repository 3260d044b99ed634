#include "ipc/versioning/versioning_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "ipc/areas.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCheckpointSchemaVersion = 4;
// Where an in-place restore unpacks the checkpoint before it rewrites the user's folder: inside
// the bookkeeping root, never inside the user's folder.
constexpr std::string_view kInPlaceRestoreStage = "in-place-restore";
constexpr std::size_t kCompareChunk = std::size_t{1} << 16;

versioning::DeviceId local_device() { return versioning::DeviceId{std::string(kLocalInstallDevice)}; }

struct MintedIds {
  std::string checkpoint_id;
  std::string oplog_id;
  std::string audit_ref;
};

MintedIds mint_ids(std::string_view workspace_id, std::string_view name, std::int64_t at, std::uint64_t sequence) {
  MintedIds ids;
  ids.checkpoint_id = std::string(workspace_id) + "-" + std::string(name) + "-" + std::to_string(at < 0 ? 0 : at) + "-" +
                      std::to_string(sequence);
  ids.oplog_id = ids.checkpoint_id + "-oplog";
  ids.audit_ref = ids.checkpoint_id + "-audit";
  return ids;
}

versioning::CheckpointInput checkpoint_input(const WorkspaceRecord& record, std::string_view workspace_id, std::string_view name,
                                             const MintedIds& ids, std::uint64_t sequence, std::int64_t at) {
  const std::string ws(workspace_id);
  const std::string n(name);
  versioning::CheckpointInput input;
  input.checkpoint_id = versioning::CheckpointId(ids.checkpoint_id);
  input.oplog_id = versioning::OplogId(ids.oplog_id);
  input.workspace_id = versioning::WorkspaceId(record.workspace_id);
  input.originating_device = local_device();
  input.audit_ref = versioning::AuditEventId(ids.audit_ref);
  input.source_root = record.managed_path;
  input.structured_state_ref = "structured/" + ws + "/" + n + ".json";
  input.agent_memory_ref = "agent-memory/" + ws + "/" + n + ".json";
  input.thread_context_ref = "threads/" + ws + "/" + n + ".json";
  input.audit_refs = {input.audit_ref};
  input.device_sequence = sequence;
  input.at_unix_millis = at;
  input.db_event_position = 0;
  input.schema_version = kCheckpointSchemaVersion;
  return input;
}

std::expected<versioning::VersioningStore, IpcErrorDto> open_store(AppRuntime& runtime, const WorkspaceRecord& record) {
  fs::path root = TRY(workspace_root_for_record(runtime, record));
  auto store = versioning::VersioningStore::initialize(root);
  if (!store) return std::unexpected(map_versioning_error(std::move(store).error()));
  return std::move(*store);
}

std::expected<WorkspaceRecord, IpcErrorDto> load_active(AppRuntime& runtime, std::string_view workspace_id) {
  WorkspaceRecord record = TRY(get_workspace(runtime, workspace_id));
  if (record.state != kWorkspaceStateActive) return std::unexpected(IpcErrorDto::conflict());
  return record;
}

versioning::SavePointRecord save_point_for(std::string name, const versioning::CheckpointRecord& checkpoint,
                                           std::string workspace_id) {
  versioning::SavePointRecord save_point;
  save_point.name = std::move(name);
  save_point.checkpoint_id = checkpoint.manifest.id;
  save_point.workspace_id = versioning::WorkspaceId(std::move(workspace_id));
  save_point.oplog_id = checkpoint.oplog.id;
  save_point.audit_ref = checkpoint.oplog.audit_ref;
  save_point.at_unix_millis = static_cast<std::uint64_t>(checkpoint.oplog.at_unix_millis < 0 ? 0 : checkpoint.oplog.at_unix_millis);
  save_point.kind = checkpoint.oplog.kind;
  return save_point;
}

// ---- in-place rewrite ----

// The entries an in-place restore never looks into: the repository and our own folder.
bool left_alone(std::string_view top_level_name) { return top_level_name == ".git" || top_level_name == ".vandrels"; }

IpcErrorDto restore_io(const base::IoError& error) {
  return IpcErrorDto::internal("versioning error: restore in place: " + error.message);
}

struct TreeListing {
  std::set<std::string> dirs;
  std::map<std::string, std::uint32_t> files;  // path -> permission bits
  std::vector<std::pair<std::string, base::EntryKind>> entries;  // walk order
};

std::expected<TreeListing, IpcErrorDto> list_tree(const fs::path& root) {
  TreeListing listing;
  auto walked = base::walk_tree(root, [&](const base::WalkEntry& entry) {
    if (entry.depth == 1 && left_alone(entry.name())) return base::WalkAction::skip;
    listing.entries.emplace_back(entry.path, entry.kind);
    if (entry.kind == base::EntryKind::dir) listing.dirs.insert(entry.path);
    if (entry.kind == base::EntryKind::file) listing.files.emplace(entry.path, entry.mode);
    // A folder we do not keep is removed whole; its contents need no listing.
    return base::WalkAction::proceed;
  });
  if (!walked) return std::unexpected(restore_io(walked.error()));
  return listing;
}

// Streams both files; equal when their bytes are. Files may be of any size.
std::expected<bool, IpcErrorDto> same_content(const fs::path& stage_file, int root_fd, const std::string& rel) {
  base::Fd a(::open(stage_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!a) return std::unexpected(restore_io(base::IoError::from_errno("open " + stage_file.string(), errno)));
  // Non-blocking, so a FIFO planted under a file's name cannot stall the restore.
  auto b = base::openat_nofollow(root_fd, rel, O_RDONLY | O_NONBLOCK);
  if (!b) return false;
  struct stat sa{}, sb{};
  if (::fstat(a.get(), &sa) != 0 || ::fstat(b->get(), &sb) != 0 || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  std::vector<char> ba(kCompareChunk), bb(kCompareChunk);
  for (off_t at = 0; at < sa.st_size;) {
    const ssize_t ra = ::pread(a.get(), ba.data(), ba.size(), at);
    const ssize_t rb = ::pread(b->get(), bb.data(), bb.size(), at);
    if (ra < 0 && errno == EINTR) continue;
    if (ra <= 0 || rb != ra) return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(ra)) != 0) return false;
    at += ra;
  }
  return true;
}

// Replaces (or creates) rel below the root with the stage's file: a temporary file beside it
// gets the content and the exact permission bits, is synced, and is renamed over the old one,
// so the user's file is at every moment the old or the new content. No link below the root is
// followed on the way to the folder that receives it.
std::expected<void, IpcErrorDto> replace_file(int root_fd, const fs::path& stage_file, const std::string& rel,
                                              std::uint32_t mode) {
  static std::atomic<std::uint64_t> counter{0};
  base::Fd in(::open(stage_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return std::unexpected(restore_io(base::IoError::from_errno("open " + stage_file.string(), errno)));
  const fs::path relp(rel);
  const std::string parent = relp.parent_path().string();
  const std::string name = relp.filename().string();
  base::Fd dir;
  if (parent.empty()) {
    dir = base::Fd(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return std::unexpected(restore_io(base::IoError::from_errno("dup folder", errno)));
  } else {
    auto opened = base::openat_nofollow(root_fd, parent, O_RDONLY | O_DIRECTORY);
    if (!opened) return std::unexpected(restore_io(opened.error()));
    dir = std::move(*opened);
  }
  const std::string tmp = ".vandrels-restore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  base::Fd out(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(restore_io(base::IoError::from_errno("create " + rel, errno)));
  auto fail = [&](const std::string& step) {
    const int err = errno;
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return std::unexpected(restore_io(base::IoError::from_errno(step + " " + rel, err)));
  };
  std::vector<char> buffer(kCompareChunk);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("read");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail("write");
      done += put;
    }
  }
  if (::fchmod(out.get(), static_cast<mode_t>(mode & 0777)) != 0) return fail("chmod");
  if (::fsync(out.get()) != 0) return fail("sync");
  out.reset();
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) return fail("rename");
  return {};
}

// Makes target hold exactly the folders and files of stage (outside ".git" and ".vandrels"),
// changing only what differs. Files are replaced one by one, each atomically, through a
// descriptor of the target that follows no link below it.
std::expected<void, IpcErrorDto> rewrite_in_place(const fs::path& stage, const fs::path& target) {
  TreeListing wanted = TRY(list_tree(stage));
  TreeListing present = TRY(list_tree(target));

  // Remove what the checkpoint does not hold, outermost first; links are never members, so they go.
  std::vector<std::string> removed_dirs;
  for (const auto& [path, kind] : present.entries) {
    bool under_removed = false;
    for (const std::string& dir : removed_dirs)
      if (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/') under_removed = true;
    if (under_removed) continue;
    const bool keep = kind == base::EntryKind::dir ? wanted.dirs.contains(path)
                                                   : (kind == base::EntryKind::file && wanted.files.contains(path));
    if (keep) continue;
    if (auto gone = base::remove_tree(target / path); !gone) return std::unexpected(restore_io(gone.error()));
    if (kind == base::EntryKind::dir) removed_dirs.push_back(path);
  }

  auto root_fd = base::open_dir(target);
  if (!root_fd) return std::unexpected(restore_io(root_fd.error()));
  for (const std::string& dir : wanted.dirs) {
    auto opened = base::openat_nofollow(root_fd->get(), dir, O_RDONLY | O_DIRECTORY);
    if (opened) continue;
    // Parents come before children in the set's order, so only the last component is missing.
    fs::path rel(dir);
    int parent = root_fd->get();
    base::Fd parent_fd;
    if (rel.has_parent_path() && !rel.parent_path().empty()) {
      auto p = base::openat_nofollow(root_fd->get(), rel.parent_path().string(), O_RDONLY | O_DIRECTORY);
      if (!p) return std::unexpected(restore_io(p.error()));
      parent_fd = std::move(*p);
      parent = parent_fd.get();
    }
    if (::mkdirat(parent, rel.filename().c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(restore_io(base::IoError::from_errno("mkdir " + dir, errno)));
  }
  for (const auto& [path, mode] : wanted.files) {
    auto now = present.files.find(path);
    if (now != present.files.end() && now->second == mode) {
      auto same = same_content(stage / path, root_fd->get(), path);
      if (!same) return std::unexpected(same.error());
      if (*same) continue;
    }
    TRYV(replace_file(root_fd->get(), stage / path, path, mode));
  }
  return {};
}

}  // namespace

// ---- checkpoints ----

std::expected<versioning::CheckpointRecord, IpcErrorDto> capture_recovery_checkpoint(const versioning::VersioningStore& store,
                                                                                      const WorkspaceRecord& record,
                                                                                      std::string_view name) {
  auto sequence = store.next_device_sequence(local_device());
  if (!sequence) return std::unexpected(map_versioning_error(std::move(sequence).error()));
  const std::int64_t at = TRY(current_unix_millis());
  const MintedIds ids = mint_ids(record.workspace_id, name, at, *sequence);
  versioning::CheckpointInput input = checkpoint_input(record, record.workspace_id, name, ids, *sequence, at);
  input.pre = versioning::CheckpointId(record.current_checkpoint_id);
  input.kind = versioning::OpKind::ManualEdit;
  auto created = store.create_checkpoint(std::move(input));
  if (!created) return std::unexpected(map_versioning_error(std::move(created).error()));
  return std::move(*created);
}

std::expected<versioning::CheckpointRecord, IpcErrorDto> create_apply_checkpoint(
    const versioning::VersioningStore& store, const WorkspaceRecord& record, std::string_view workspace_id,
    const std::optional<std::string>& pre_checkpoint_id, std::string_view name, std::int64_t at_unix_millis,
    versioning::OpKind kind) {
  auto sequence = store.next_device_sequence(local_device());
  if (!sequence) return std::unexpected(map_versioning_error(std::move(sequence).error()));
  const MintedIds ids = mint_ids(workspace_id, name, at_unix_millis, *sequence);
  const std::string key = base::short_stable_key(ids.checkpoint_id);
  versioning::CheckpointInput input = checkpoint_input(record, workspace_id, name, ids, *sequence, at_unix_millis);
  if (pre_checkpoint_id) input.pre = versioning::CheckpointId(*pre_checkpoint_id);
  input.kind = kind;
  auto created = store.create_checkpoint(std::move(input));
  if (!created) return std::unexpected(map_versioning_error(std::move(created).error()));
  versioning::SavePointRecord save_point = save_point_for("Review packet " + key, *created, record.workspace_id);
  save_point.at_unix_millis = static_cast<std::uint64_t>(at_unix_millis < 0 ? 0 : at_unix_millis);
  save_point.kind = kind;
  if (auto recorded = store.record_save_point(save_point); !recorded)
    return std::unexpected(map_versioning_error(std::move(recorded).error()));
  return std::move(*created);
}

// ---- rules ----

std::expected<std::string, IpcErrorDto> normalize_save_point_label(std::string_view label) {
  const std::string_view trimmed = base::trim(label);
  // The store's own name rule is the label rule once the label is trimmed.
  if (!versioning::validate_save_point_name(trimmed))
    return std::unexpected(gate_blocked("save point label " + base::debug_quote(trimmed) + " is not a valid name"));
  return std::string(trimmed);
}

std::expected<std::string, IpcErrorDto> resolve_versioning_diff_ref(const versioning::VersioningStore& store,
                                                                    const WorkspaceRecord& record, std::string_view reference) {
  constexpr std::string_view kRawPrefix = "checkpoint:";
  const std::string_view trimmed = base::trim(reference);
  if (trimmed == "current") return record.current_checkpoint_id;
  if (trimmed == "initial") return record.initial_checkpoint_id;
  if (trimmed.empty()) return std::unexpected(gate_blocked("diff: a blank checkpoint reference"));
  if (trimmed.starts_with(kRawPrefix)) return std::string(trimmed.substr(kRawPrefix.size()));
  if (auto save_point = store.read_save_point(trimmed)) return save_point->checkpoint_id.text();
  return std::string(trimmed);
}

std::expected<void, IpcErrorDto> restore_managed_tree(const versioning::VersioningStore& store, const WorkspaceRecord& record,
                                                      const std::string& checkpoint_id) {
  const versioning::CheckpointId id(checkpoint_id);
  if (record.source_mode == WorkspaceSourceModeDto::CopyIn) {
    auto restored = store.restore_checkpoint(id, record.managed_path);
    if (!restored) return std::unexpected(map_versioning_error(std::move(restored).error()));
    return {};
  }
  // The user's folder itself must be there: re-creating a missing one is recover's business.
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(record.managed_path, ec)))
    return std::unexpected(IpcErrorDto::internal("versioning error: restore in place: the workspace folder is missing: " +
                                                 path_text(record.managed_path)));
  const fs::path stage = store.workspace_root() / kInPlaceRestoreStage;
  if (auto cleared = base::remove_tree(stage); !cleared) return std::unexpected(restore_io(cleared.error()));
  // The store restores (and verifies) the snapshot into the stage; only then is the user's folder touched.
  auto restored = store.restore_checkpoint(id, stage);
  if (!restored) {
    (void)base::remove_tree(stage);
    return std::unexpected(map_versioning_error(std::move(restored).error()));
  }
  auto rewritten = rewrite_in_place(stage, record.managed_path);
  (void)base::remove_tree(stage);
  return rewritten;
}

// ---- commands ----

std::expected<VersioningRefResp, IpcErrorDto> create_versioning_save_point(AppRuntime& runtime,
                                                                           const VersioningSavePointReq& req) {
  const std::string label = TRY(normalize_save_point_label(req.label));
  WorkspaceApplyGuard claim = TRY(runtime.claim_workspace_apply(contracts::WorkspaceId(req.workspace_id)));
  // A packet apply that a killed process left half done is settled before the tree is captured.
  TRYV(recover_interrupted_review_packet_apply(runtime, req.workspace_id));
  const WorkspaceRecord record = TRY(load_active(runtime, req.workspace_id));
  const versioning::VersioningStore store = TRY(open_store(runtime, record));
  if (auto existing = store.read_save_point(label)) {
    if (existing->checkpoint_id.text() != record.current_checkpoint_id) return std::unexpected(IpcErrorDto::conflict());
    return VersioningRefResp{label, UiStateDto::Success};
  }
  versioning::CheckpointRecord checkpoint =
      TRY(capture_recovery_checkpoint(store, record, "save-point-" + base::short_stable_key(label)));
  if (auto recorded = store.record_save_point(save_point_for(label, checkpoint, req.workspace_id)); !recorded)
    return std::unexpected(map_versioning_error(std::move(recorded).error()));
  TRYV(update_workspace_current_checkpoint(runtime, record, checkpoint.manifest.id.text()));
  return VersioningRefResp{label, UiStateDto::Success};
}

std::expected<EmptyResp, IpcErrorDto> restore_versioning_checkpoint(AppRuntime& runtime, const VersioningRestoreReq& req) {
  const std::string_view reference = base::trim(req.checkpoint_id);
  if (reference.empty()) return std::unexpected(gate_blocked("restore: a blank checkpoint reference"));
  WorkspaceApplyGuard claim = TRY(runtime.claim_workspace_apply(contracts::WorkspaceId(req.workspace_id)));
  TRYV(recover_interrupted_review_packet_apply(runtime, req.workspace_id));
  const WorkspaceRecord record = TRY(load_active(runtime, req.workspace_id));
  const versioning::VersioningStore store = TRY(open_store(runtime, record));
  const std::string target = TRY(resolve_versioning_diff_ref(store, record, reference));
  versioning::CheckpointRecord recovery = TRY(capture_recovery_checkpoint(store, record, "pre-restore-" + base::short_stable_key(target)));
  const std::string save_point_name = "Before restore " + base::short_stable_key(recovery.manifest.id.text());
  if (auto recorded = store.record_save_point(save_point_for(save_point_name, recovery, record.workspace_id)); !recorded)
    return std::unexpected(map_versioning_error(std::move(recorded).error()));
  TRYV(restore_managed_tree(store, record, target));
  TRYV(update_workspace_current_checkpoint(runtime, record, target));
  return EmptyResp{UiStateDto::Success};
}

std::expected<VersioningDiffResp, IpcErrorDto> versioning_diff(AppRuntime& runtime, const VersioningDiffReq& req) {
  const WorkspaceRecord record = TRY(get_workspace(runtime, req.workspace_id));
  const versioning::VersioningStore store = TRY(open_store(runtime, record));
  const std::string from = TRY(resolve_versioning_diff_ref(store, record, req.from_ref));
  const std::string to = TRY(resolve_versioning_diff_ref(store, record, req.to_ref));
  auto diff = store.diff_checkpoints(versioning::CheckpointId(from), versioning::CheckpointId(to));
  if (!diff) return std::unexpected(map_versioning_error(std::move(diff).error()));
  VersioningDiffResp resp;
  resp.files.reserve(diff->files.size());
  for (const versioning::FileDiff& file : diff->files) {
    TRYV(validate_workspace_path(file.path, versioning::kDiffPathRules));
    ReviewPacketHunkDto hunk;
    hunk.old_start = 1;
    hunk.old_len = text_line_count(file.before);
    hunk.new_start = 1;
    hunk.new_len = text_line_count(file.after);
    hunk.old_exists = file.before_exists;
    hunk.new_exists = file.after_exists;
    hunk.old_text = versioning::bounded_lossy_text_preview(file.before);
    hunk.new_text = versioning::bounded_lossy_text_preview(file.after);
    resp.changed_paths.push_back(file.path);
    resp.files.push_back(ReviewPacketFileDiffDto{file.path, {}, {std::move(hunk)}});
  }
  resp.ui_state = UiStateDto::Success;
  return resp;
}

void register_versioning_commands(CommandRegistry& registry) {
  registry.add<VersioningSavePointReq, VersioningRefResp>(
      "versioning_create_save_point", {Arg::Runtime, Arg::Req},
      "REAL: names the workspace's current state, taking a fresh checkpoint first; repeating a label at the same checkpoint "
      "changes nothing.",
      [](const Call& call, VersioningSavePointReq req) { return create_versioning_save_point(call.runtime(), req); });
  registry.add<VersioningRestoreReq, EmptyResp>(
      "versioning_restore", {Arg::Runtime, Arg::Req},
      "REAL: puts the managed tree back to a checkpoint after saving the present state as \"Before restore ...\".",
      [](const Call& call, VersioningRestoreReq req) { return restore_versioning_checkpoint(call.runtime(), req); });
  registry.add<VersioningDiffReq, VersioningDiffResp>(
      "versioning_diff", {Arg::Runtime, Arg::Req}, "REAL: lists every file that differs between two checkpoints.",
      [](const Call& call, VersioningDiffReq req) { return versioning_diff(call.runtime(), req); });
}

}  // namespace vandrels::desktop::ipc
