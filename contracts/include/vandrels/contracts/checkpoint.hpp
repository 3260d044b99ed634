/*
 * Defines two plain records: a checkpoint manifest holding references to one checkpoint's parts,
 * and an operation-log entry tying one operation to its parent entry and to checkpoints before and
 * after it. Each has defaulted memberwise equality and a describe overload that lists every field
 * by name, in declaration order.
 */
#pragma once
// The version store's records of one checkpoint and of one operation-log entry. Plain values:
// completeness is checked by the version store when it reads them back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

VANDRELS_TEXT_ID(CheckpointId)
VANDRELS_TEXT_ID(OplogId)

struct CheckpointManifest {
  CheckpointId id;
  DeviceId originating_device;
  std::string file_tree_ref;
  std::string structured_state_ref;
  std::string agent_memory_ref;
  std::string thread_context_ref;
  std::vector<AuditEventId> audit_refs;
  std::uint64_t device_sequence = 0;
  std::uint64_t db_event_position = 0;
  // Defaults to 1, so a manifest built without setting it claims the first schema.
  std::uint32_t schema_version = 1;
  friend bool operator==(const CheckpointManifest&, const CheckpointManifest&) = default;
};
// Field names and order must track the struct. A member added to the struct but not listed here
// still takes part in ==, yet is missing from this description.
constexpr auto describe(b::Tag<CheckpointManifest>) {
  using R = CheckpointManifest;
  return b::record<R>("CheckpointManifest", b::field("id", &R::id), b::field("originating_device", &R::originating_device),
                      b::field("file_tree_ref", &R::file_tree_ref), b::field("structured_state_ref", &R::structured_state_ref),
                      b::field("agent_memory_ref", &R::agent_memory_ref),
                      b::field("thread_context_ref", &R::thread_context_ref), b::field("audit_refs", &R::audit_refs),
                      b::field("device_sequence", &R::device_sequence),
                      b::field("db_event_position", &R::db_event_position), b::field("schema_version", &R::schema_version));
}

struct OplogEntry {
  OplogId id;
  // Optional, as pre is. post is not, so every entry has a post checkpoint field, but may have no
  // parent or pre checkpoint.
  std::optional<OplogId> parent;
  WorkspaceId workspace;
  DeviceId originating_device;
  std::uint64_t device_sequence = 0;
  // A default-constructed entry reads as an import, so an unset kind cannot be told apart from a
  // real import.
  OpKind kind = OpKind::Import;
  std::int64_t at_unix_millis = 0;
  std::optional<CheckpointId> pre;
  CheckpointId post;
  AuditEventId audit_ref;
  friend bool operator==(const OplogEntry&, const OplogEntry&) = default;
};
constexpr auto describe(b::Tag<OplogEntry>) {
  using R = OplogEntry;
  return b::record<R>("OplogEntry", b::field("id", &R::id), b::field("parent", &R::parent), b::field("workspace", &R::workspace),
                      b::field("originating_device", &R::originating_device),
                      b::field("device_sequence", &R::device_sequence), b::field("kind", &R::kind),
                      b::field("at_unix_millis", &R::at_unix_millis), b::field("pre", &R::pre), b::field("post", &R::post),
                      b::field("audit_ref", &R::audit_ref));
}

}  // namespace vandrels::contracts
