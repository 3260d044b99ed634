/*
 * Keeps workspace archive records, one JSON file per archive id in the store's workspace_archives
 * folder, and recovers a workspace from one. Records go to disk through a flat stored form holding
 * plain strings and enum names; reading goes through parse_record, which checks the JSON shape and
 * then re-validates the id, label and names in from_stored. Archiving checks that the checkpoint's
 * manifest is complete and claims the id under the store lock. Recovery plans first, restores the
 * checkpoint, and only then rewrites the record as Recovered with its time and audit reference.
 */
#include "vandrels/versioning/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "fsutil.hpp"
#include "store_lock.hpp"
#include "stored.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/versioning/checkpoint.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;
namespace b = vandrels::base;
using detail::printable;

namespace {

// The on-disk shape of a WorkspaceArchiveRecord, with ids as plain strings and the reason and
// state as their names, so a record read back must pass from_stored before use. The two optional
// fields are set only once the archive is recovered.
struct StoredWorkspaceArchiveRecord {
  std::string archive_id;
  std::string workspace_id;
  std::string checkpoint_id;
  std::string oplog_id;
  std::uint64_t at_unix_millis = 0;
  std::string audit_ref;
  std::string reason;
  std::string label;
  std::string state;
  std::optional<std::uint64_t> recovered_at_unix_millis;
  std::optional<std::string> recovered_audit_ref;
};
// Keys are written in the declared order, and the first argument of each field is its JSON key, so
// renaming one changes the file format.
constexpr auto describe(b::Tag<StoredWorkspaceArchiveRecord>) {
  using S = StoredWorkspaceArchiveRecord;
  return b::record<S>("StoredWorkspaceArchiveRecord", b::field("archive_id", &S::archive_id),
                      b::field("workspace_id", &S::workspace_id), b::field("checkpoint_id", &S::checkpoint_id),
                      b::field("oplog_id", &S::oplog_id), b::field("at_unix_millis", &S::at_unix_millis),
                      b::field("audit_ref", &S::audit_ref), b::field("reason", &S::reason), b::field("label", &S::label),
                      b::field("state", &S::state), b::field("recovered_at_unix_millis", &S::recovered_at_unix_millis),
                      b::field("recovered_audit_ref", &S::recovered_audit_ref))
      .rule(b::Rename::None);
}

VersioningError invalid(std::string message) { return VersioningError::invalid_layout(std::move(message)); }

// Tested on decoded code points, not bytes: C0 controls, DEL and the C1 range, so a multi-byte
// character whose bytes fall in 0x80–0x9F is not refused.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The optional audit reference is copied only when set, so an Archived record keeps both recovered
// fields empty.
StoredWorkspaceArchiveRecord to_stored(const WorkspaceArchiveRecord& r) {
  StoredWorkspaceArchiveRecord s;
  s.archive_id = r.archive_id;
  s.workspace_id = r.workspace_id.value;
  s.checkpoint_id = r.checkpoint_id.value;
  s.oplog_id = r.oplog_id.value;
  s.at_unix_millis = r.at_unix_millis;
  s.audit_ref = r.audit_ref.value;
  s.reason = std::string(archive_reason_name(r.reason));
  s.label = r.label;
  s.state = std::string(archive_state_name(r.state));
  s.recovered_at_unix_millis = r.recovered_at_unix_millis;
  if (r.recovered_audit_ref) s.recovered_audit_ref = r.recovered_audit_ref->value;
  return s;
}

// Refuses what archive_workspace would never have written: an invalid id or label, or an unknown
// reason or state name. Workspace, checkpoint and oplog ids and the audit reference are taken as
// they stand.
VResult<WorkspaceArchiveRecord> from_stored(StoredWorkspaceArchiveRecord s) {
  TRYV(validate_archive_id(s.archive_id));
  TRYV(validate_archive_label(s.label));
  WorkspaceArchiveReason reason = TRY(archive_reason_from_name(s.reason));
  WorkspaceArchiveState state = TRY(archive_state_from_name(s.state));
  WorkspaceArchiveRecord r;
  r.archive_id = std::move(s.archive_id);
  r.workspace_id = WorkspaceId(std::move(s.workspace_id));
  r.checkpoint_id = CheckpointId(std::move(s.checkpoint_id));
  r.oplog_id = OplogId(std::move(s.oplog_id));
  r.at_unix_millis = s.at_unix_millis;
  r.audit_ref = AuditEventId(std::move(s.audit_ref));
  r.reason = reason;
  r.label = std::move(s.label);
  r.state = state;
  r.recovered_at_unix_millis = s.recovered_at_unix_millis;
  if (s.recovered_audit_ref) r.recovered_audit_ref = AuditEventId(std::move(*s.recovered_audit_ref));
  return r;
}

// JSON that does not fit the stored shape fails as Json; a record that parses but holds bad values
// fails as InvalidLayout from from_stored.
VResult<WorkspaceArchiveRecord> parse_record(std::string_view text) {
  auto stored = b::from_stored_text<StoredWorkspaceArchiveRecord>(text);
  if (!stored) return std::unexpected(VersioningError::json(std::move(stored).error().message));
  return from_stored(std::move(*stored));
}

// Archives and recoveries only name checkpoints whose manifest reads and passes
// validate_composite_manifest.
VResult<CheckpointManifest> complete_manifest(const VersioningStore& store, const CheckpointId& id) {
  CheckpointManifest manifest = TRY(store.read_checkpoint_manifest(id));
  TRYV(validate_composite_manifest(manifest));
  return manifest;
}

}  // namespace

// These are the exact strings stored in records, and archive_state_from_name matches against them;
// the trailing return only covers values outside the enum.
std::string_view archive_state_name(WorkspaceArchiveState state) {
  switch (state) {
    case WorkspaceArchiveState::Archived: return "Archived";
    case WorkspaceArchiveState::Recovered: return "Recovered";
  }
  return "Archived";
}

std::string_view archive_reason_name(WorkspaceArchiveReason reason) {
  switch (reason) {
    case WorkspaceArchiveReason::ManualArchive: return "ManualArchive";
    case WorkspaceArchiveReason::ArchiveOnFinish: return "ArchiveOnFinish";
    case WorkspaceArchiveReason::CloseOut: return "CloseOut";
  }
  return "ManualArchive";
}

// Matching is exact and case-sensitive, so "archived" is refused as unknown.
VResult<WorkspaceArchiveState> archive_state_from_name(std::string_view name) {
  for (auto state : {WorkspaceArchiveState::Archived, WorkspaceArchiveState::Recovered})
    if (archive_state_name(state) == name) return state;
  return std::unexpected(invalid(fmt::format("unknown workspace archive state: {}", printable(name))));
}

VResult<WorkspaceArchiveReason> archive_reason_from_name(std::string_view name) {
  for (auto reason : {WorkspaceArchiveReason::ManualArchive, WorkspaceArchiveReason::ArchiveOnFinish,
                      WorkspaceArchiveReason::CloseOut})
    if (archive_reason_name(reason) == name) return reason;
  return std::unexpected(invalid(fmt::format("unknown workspace archive reason: {}", printable(name))));
}

// Ids are non-empty runs of ASCII letters, digits, '-' and '_', with no length limit here.
// Example: "ws-01_a" passes; "ws 01" and "" fail.
VResult<void> validate_archive_id(std::string_view archive_id) {
  bool valid = !archive_id.empty() && std::all_of(archive_id.begin(), archive_id.end(), [](char c) {
    return b::is_ascii_alnum(c) || c == '-' || c == '_';
  });
  if (!valid) return std::unexpected(invalid(fmt::format("invalid workspace archive id: {}", printable(archive_id))));
  return {};
}

// Checked in order: size 1 to kMaxArchiveLabelBytes and not "." or "..", no slash or backslash,
// valid UTF-8 without control characters, and no leading or trailing white space as b::trim sees
// it. Example: " notes" passes every step but the last.
VResult<void> validate_archive_label(std::string_view label) {
  auto refused = [&] { return std::unexpected(invalid(fmt::format("invalid workspace archive label: {}", printable(label)))); };
  if (label.empty() || label.size() > kMaxArchiveLabelBytes || label == "." || label == "..") return refused();
  if (label.find_first_of("/\\") != std::string_view::npos) return refused();
  auto decoded = b::decode_utf8(label);
  if (!decoded || std::any_of(decoded->begin(), decoded->end(), is_control)) return refused();
  if (b::trim(label).size() != label.size()) return refused();
  return {};
}

// The id's bytes in hex, so "ab" gives "6162.json".
std::string archive_file_name(std::string_view archive_id) { return b::to_hex(b::as_bytes(archive_id)) + ".json"; }

VResult<fs::path> VersioningStore::workspace_archive_path(std::string_view archive_id) const {
  TRYV(validate_archive_id(archive_id));
  return layout().workspace_archives / archive_file_name(archive_id);
}

VResult<WorkspaceArchiveRecord> VersioningStore::read_workspace_archive(std::string_view archive_id) const {
  const fs::path path = TRY(workspace_archive_path(archive_id));
  auto text = b::read_file(path, detail::kMaxRecordBytes);
  if (!text) return std::unexpected(VersioningError::io(std::move(text).error()));
  return parse_record(*text);
}

// Id, label and a complete manifest are checked before the lock is taken. A first archive of an id
// writes the record as Archived; repeating it for the same workspace and checkpoint answers the
// stored record unchanged, even if its label or reason differ, and any other pair is refused.
VResult<WorkspaceArchiveRecord> VersioningStore::archive_workspace(const WorkspaceArchiveRequest& request) const {
  TRYV(validate_archive_id(request.archive_id));
  TRYV(validate_archive_label(request.label));
  TRY(complete_manifest(*this, request.checkpoint_id));
  WorkspaceArchiveRecord record;
  record.archive_id = request.archive_id;
  record.workspace_id = request.workspace_id;
  record.checkpoint_id = request.checkpoint_id;
  record.oplog_id = request.oplog_id;
  record.at_unix_millis = request.at_unix_millis;
  record.audit_ref = request.audit_ref;
  record.reason = request.reason;
  record.label = request.label;
  record.state = WorkspaceArchiveState::Archived;

  const fs::path path = TRY(workspace_archive_path(request.archive_id));
  // Under the writer lock, so two archives of one id cannot both find the name free.
  detail::StoreLock lock = TRY(detail::StoreLock::acquire(versioning_root_));
  struct stat st {};
  // Only when lstat fails is the new record written; an entry of any kind at the path, even a
  // dangling symbolic link, counts as taken.
  if (::lstat(path.c_str(), &st) != 0) {
    TRYV(write_json_atomic(path, to_stored(record)));
    return record;
  }
  WorkspaceArchiveRecord existing = TRY(read_workspace_archive(request.archive_id));
  if (existing.checkpoint_id.value == record.checkpoint_id.value && existing.workspace_id.value == record.workspace_id.value)
    return existing;
  return std::unexpected(invalid(fmt::format("workspace archive id already targets a different workspace/checkpoint: {}",
                                             request.archive_id)));
}

// A missing folder gives an empty list. Any open, stat, read or parse failure fails the whole
// listing, records of other workspaces included; only then are the records of workspace_id kept.
VResult<std::vector<WorkspaceArchiveRecord>> VersioningStore::list_workspace_archives(const WorkspaceId& workspace_id) const {
  const fs::path dir_path = layout().workspace_archives;
  std::vector<WorkspaceArchiveRecord> records;
  int raw = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return records;
    return std::unexpected(VersioningError::io(b::IoError::from_errno("open " + dir_path.native(), errno)));
  }
  DIR* dir = ::fdopendir(raw);
  if (dir == nullptr) {
    int err = errno;
    ::close(raw);
    return std::unexpected(VersioningError::io(b::IoError::from_errno("read folder " + dir_path.native(), err)));
  }
  // closedir also closes raw, so raw is not closed separately once fdopendir has taken it.
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  const int dir_fd = ::dirfd(dir);
  while (true) {
    // readdir answers nullptr both at the end and on error; clearing errno first is how the two
    // are told apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0)
        return std::unexpected(VersioningError::io(b::IoError::from_errno("read folder " + dir_path.native(), errno)));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || fs::path(name).extension() != ".json") continue;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(VersioningError::io(b::IoError::from_errno("stat " + (dir_path / name).native(), errno)));
    // Folders, links and other non-regular entries named "*.json" are skipped, not read.
    if (!S_ISREG(st.st_mode)) continue;
    auto text = b::read_file_at(dir_fd, name, detail::kMaxRecordBytes);
    if (!text) return std::unexpected(VersioningError::io(std::move(text).error()));
    WorkspaceArchiveRecord record = TRY(parse_record(*text));
    if (record.workspace_id.value == workspace_id.value) records.push_back(std::move(record));
  }
  // readdir order is unspecified, so records are sorted by archive id as bytes; equal ids keep
  // their folder order.
  std::stable_sort(records.begin(), records.end(),
                   [](const WorkspaceArchiveRecord& a, const WorkspaceArchiveRecord& b) { return a.archive_id < b.archive_id; });
  return records;
}

// The refusals recovery makes before touching anything: an unreadable record, one already
// Recovered, or a checkpoint whose manifest is not complete.
VResult<WorkspaceRecoverPlan> VersioningStore::plan_workspace_recover_from_archive(std::string_view archive_id) const {
  WorkspaceArchiveRecord record = TRY(read_workspace_archive(archive_id));
  if (record.state == WorkspaceArchiveState::Recovered)
    return std::unexpected(invalid(fmt::format("workspace archive is not recoverable: {}", record.archive_id)));
  CheckpointManifest manifest = TRY(complete_manifest(*this, record.checkpoint_id));
  return WorkspaceRecoverPlan{std::move(record), std::move(manifest)};
}

VResult<WorkspaceRecovery> VersioningStore::recover_workspace_from_archive(std::string_view archive_id,
                                                                           const fs::path& target_dir,
                                                                           std::uint64_t recovered_at_unix_millis,
                                                                           const AuditEventId& recovered_audit_ref) const {
  // The restore runs first and the record becomes Recovered only after it succeeds, so a failed
  // restore leaves the archive Archived and recoverable again.
  WorkspaceRecoverPlan plan = TRY(plan_workspace_recover_from_archive(archive_id));
  CheckpointManifest restored = TRY(restore_checkpoint(plan.archive.checkpoint_id, target_dir));
  WorkspaceArchiveRecord record = std::move(plan.archive);
  record.state = WorkspaceArchiveState::Recovered;
  record.recovered_at_unix_millis = recovered_at_unix_millis;
  record.recovered_audit_ref = recovered_audit_ref;
  // A failure writing the record leaves the target restored and the record still Archived.
  const fs::path path = TRY(workspace_archive_path(archive_id));
  TRYV(write_json_atomic(path, to_stored(record)));
  return WorkspaceRecovery{std::move(record), std::move(restored)};
}

}  // namespace vandrels::versioning
