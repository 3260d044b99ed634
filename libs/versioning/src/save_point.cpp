/*
 * Checks save point names and keeps one JSON record per name in the store's save_points folder,
 * under a file name spelt from the name's bytes in hex. Both reading and writing derive the path
 * through save_point_path, so a name that fails validation never becomes a path. record_save_point
 * requires the target checkpoint's manifest to read, then takes the store lock around the check
 * for an existing record and the atomic write.
 */
#include "vandrels/versioning/save_point.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "fsutil.hpp"
#include "store_lock.hpp"
#include "stored.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/versioning/checkpoint.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;
using detail::printable;
using detail::StoredSavePointRecord;

namespace {

// C0 controls, DEL and the C1 range, tested on decoded code points rather than on raw bytes.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Rejects empty or oversized names, "." and "..", any slash or backslash, invalid UTF-8, control
// characters, and names that base::trim would shorten.
bool name_is_valid(std::string_view name) {
  if (name.empty() || name.size() > kMaxSavePointNameBytes) return false;
  if (name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  auto decoded = base::decode_utf8(name);
  if (!decoded) return false;
  for (char32_t c : *decoded)
    if (is_control(c)) return false;
  return base::trim(name).size() == name.size();
}

StoredSavePointRecord to_stored(const SavePointRecord& r) {
  return StoredSavePointRecord{r.name,
                               r.checkpoint_id.value,
                               r.workspace_id.value,
                               r.oplog_id.value,
                               std::string(contracts::op_kind_name(r.kind)),
                               r.at_unix_millis,
                               r.audit_ref.value};
}

}  // namespace

VResult<void> validate_save_point_name(std::string_view name) {
  if (!name_is_valid(name))
    return std::unexpected(VersioningError::invalid_layout(fmt::format("invalid save point name: {}", printable(name))));
  return {};
}

// Hex spelling turns any valid name, whatever characters it holds, into a plain file name of hex
// digits followed by ".json".
std::string save_point_file_name(std::string_view name) { return base::to_hex(base::as_bytes(name)) + ".json"; }

VResult<fs::path> VersioningStore::save_point_path(std::string_view name) const {
  TRYV(validate_save_point_name(name));
  return layout().save_points / save_point_file_name(name);
}

VResult<SavePointRecord> VersioningStore::read_save_point(std::string_view name) const {
  const fs::path path = TRY(save_point_path(name));
  auto text = base::read_file(path, detail::kMaxRecordBytes);
  if (!text) return std::unexpected(VersioningError::io(std::move(text).error()));
  auto stored = base::from_stored_text<StoredSavePointRecord>(*text);
  if (!stored) return std::unexpected(VersioningError::json(std::move(stored).error().message));
  // The name inside the record is checked on its own; it is not compared with the name that was
  // asked for.
  TRYV(validate_save_point_name(stored->name));
  OpKind kind = TRY(op_kind_from_name(stored->kind));
  return SavePointRecord{std::move(stored->name),        CheckpointId(std::move(stored->checkpoint_id)),
                         WorkspaceId(std::move(stored->workspace_id)), OplogId(std::move(stored->oplog_id)),
                         kind,                           stored->at_unix_millis,
                         AuditEventId(std::move(stored->audit_ref))};
}

VResult<fs::path> VersioningStore::record_save_point(const SavePointRecord& record) const {
  const fs::path path = TRY(save_point_path(record.name));
  // A kind the reader would refuse would make the name unreadable and so unwritable for good.
  if (!is_oplog_kind(record.kind))
    return std::unexpected(VersioningError::invalid_layout(
        fmt::format("unknown oplog operation kind: {}", contracts::op_kind_name(record.kind))));
  // Only succeeds or fails; a save point can only name a checkpoint whose manifest reads.
  TRY(read_checkpoint_manifest(record.checkpoint_id));
  // Held until return, so the existence check and the write cannot interleave with another
  // writer's.
  detail::StoreLock lock = TRY(detail::StoreLock::acquire(versioning_root_));
  struct stat st {};
  // lstat, so a link at the path also counts as taken; rewriting the same checkpoint under a name
  // is allowed, and a record that no longer reads makes the write fail.
  if (::lstat(path.c_str(), &st) == 0) {
    SavePointRecord existing = TRY(read_save_point(record.name));
    if (existing.checkpoint_id.value != record.checkpoint_id.value)
      return std::unexpected(VersioningError::invalid_layout(
          fmt::format("save point name already targets a different checkpoint: {}", printable(record.name))));
  }
  TRYV(write_json_atomic(path, to_stored(record)));
  return path;
}

}  // namespace vandrels::versioning
