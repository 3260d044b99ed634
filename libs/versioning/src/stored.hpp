/*
 * Plain structs that checkpoint manifests, log lines and save-point records are read into and
 * written from. Each struct has a describe function that lists every member under its stored key,
 * with Rename::None set on the record. Identifiers and kinds stay plain strings in these structs,
 * and the two size limits below bound what a reader takes in.
 */
#pragma once
// The on-disk forms of the store's records: bare texts for identifiers, stored names for
// operation kinds, keys in the order the files hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"

namespace vandrels::versioning::detail {

namespace b = vandrels::base;

// Every reference to a part of the checkpoint is a bare string. audit_refs keeps the order it is
// given in, and device_sequence starts at zero until it is set.
struct StoredCheckpointManifest {
  std::string id;
  std::string originating_device;
  std::uint64_t device_sequence = 0;
  std::string file_tree_ref;
  std::string structured_state_ref;
  std::string agent_memory_ref;
  std::string thread_context_ref;
  std::uint64_t db_event_position = 0;
  std::uint32_t schema_version = 0;
  std::vector<std::string> audit_refs;
};
// A member that is added to the struct but left out of this field list is neither written nor
// read.
constexpr auto describe(b::Tag<StoredCheckpointManifest>) {
  using M = StoredCheckpointManifest;
  return b::record<M>("StoredCheckpointManifest", b::field("id", &M::id),
                      b::field("originating_device", &M::originating_device),
                      b::field("device_sequence", &M::device_sequence), b::field("file_tree_ref", &M::file_tree_ref),
                      b::field("structured_state_ref", &M::structured_state_ref),
                      b::field("agent_memory_ref", &M::agent_memory_ref),
                      b::field("thread_context_ref", &M::thread_context_ref),
                      b::field("db_event_position", &M::db_event_position),
                      b::field("schema_version", &M::schema_version), b::field("audit_refs", &M::audit_refs))
      .rule(b::Rename::None);
}

// parent and pre are optional, so an entry may lack them. post, kind and every other member are
// always present strings or numbers.
struct StoredOplogEntry {
  std::string id;
  std::optional<std::string> parent;
  std::string workspace;
  std::string originating_device;
  std::uint64_t device_sequence = 0;
  std::string kind;
  // The time is signed here, while StoredSavePointRecord holds its time as an unsigned value.
  std::int64_t at_unix_millis = 0;
  std::optional<std::string> pre;
  std::string post;
  std::string audit_ref;
};
// The field list follows the struct's member order one for one, with both optional members
// included.
constexpr auto describe(b::Tag<StoredOplogEntry>) {
  using E = StoredOplogEntry;
  return b::record<E>("StoredOplogEntry", b::field("id", &E::id), b::field("parent", &E::parent),
                      b::field("workspace", &E::workspace), b::field("originating_device", &E::originating_device),
                      b::field("device_sequence", &E::device_sequence), b::field("kind", &E::kind),
                      b::field("at_unix_millis", &E::at_unix_millis), b::field("pre", &E::pre),
                      b::field("post", &E::post), b::field("audit_ref", &E::audit_ref))
      .rule(b::Rename::None);
}

// A save point ties a name to a checkpoint, a workspace and a log entry, each held by its
// identifier text.
struct StoredSavePointRecord {
  std::string name;
  std::string checkpoint_id;
  std::string workspace_id;
  std::string oplog_id;
  std::string kind;
  std::uint64_t at_unix_millis = 0;
  std::string audit_ref;
};
// There are no optional fields, so each of these seven keys must be present in a stored save
// point.
constexpr auto describe(b::Tag<StoredSavePointRecord>) {
  using S = StoredSavePointRecord;
  return b::record<S>("StoredSavePointRecord", b::field("name", &S::name), b::field("checkpoint_id", &S::checkpoint_id),
                      b::field("workspace_id", &S::workspace_id), b::field("oplog_id", &S::oplog_id),
                      b::field("kind", &S::kind), b::field("at_unix_millis", &S::at_unix_millis),
                      b::field("audit_ref", &S::audit_ref))
      .rule(b::Rename::None);
}

// Record files are small; anything larger is not one of ours.
inline constexpr std::size_t kMaxRecordBytes = 16u << 20;
// One log line; ours are a few hundred bytes.
inline constexpr std::size_t kMaxOplogLineBytes = 1u << 20;

}  // namespace vandrels::versioning::detail
