#pragma once
// Save points: a durable name for one checkpoint, one small JSON file per name.

#include <cstdint>
#include <string>
#include <string_view>

#include "vandrels/versioning/error.hpp"
#include "vandrels/versioning/records.hpp"

namespace vandrels::versioning {

struct SavePointRecord {
  std::string name;
  CheckpointId checkpoint_id;
  WorkspaceId workspace_id;
  OplogId oplog_id;
  OpKind kind = OpKind::ManualEdit;
  std::uint64_t at_unix_millis = 0;
  AuditEventId audit_ref;

  friend bool operator==(const SavePointRecord&, const SavePointRecord&) = default;
};

inline constexpr std::size_t kMaxSavePointNameBytes = 80;

// A name is 1 to 80 bytes of valid UTF-8 with no leading or trailing white space, is not "."
// or "..", and holds no "/", "\" and no control character (U+0000-U+001F, U+007F-U+009F).
// Fails with InvalidLayout "invalid save point name: <name>".
VResult<void> validate_save_point_name(std::string_view name);

// The record's file name: every byte of the name as two lower-case hex digits, then ".json".
std::string save_point_file_name(std::string_view name);

}  // namespace vandrels::versioning
