#pragma once
// The contract records the version store works with, under the store's own namespace. Their
// on-disk forms (key order, stored kind names) live beside the code that writes them.

#include "vandrels/contracts/checkpoint.hpp"
#include "vandrels/contracts/ids.hpp"

namespace vandrels::versioning {

using contracts::AuditEventId;
// A checkpoint id names a folder under "checkpoints", so the store refuses ids that are not one
// plain path segment; the type itself checks nothing.
using contracts::CheckpointId;
using contracts::CheckpointManifest;
using contracts::DeviceId;
using contracts::OpKind;
using contracts::OplogEntry;
using contracts::OplogId;
using contracts::WorkspaceId;

}  // namespace vandrels::versioning
