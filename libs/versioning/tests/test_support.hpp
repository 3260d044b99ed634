#pragma once
// The version store's tests: the shared temporary folders and file helpers, child processes for
// faults that are set per process, and complete checkpoints made in one call.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <string>

#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning::testing {

namespace fs = std::filesystem;

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vandrels-versioning") {}
};
using test_support::listing;
using test_support::mode_of;
using test_support::present;
using test_support::read_file;
using test_support::write_file;

// Every entry below root as listing() shows it, files with their permission bits as well.
using State = std::map<std::string, std::string>;
inline State state_of(const fs::path& root) {
  State out = listing(root);
  for (auto& [rel, value] : out)
    if (value.starts_with("file:")) value += fmt::format(" mode {:o}", mode_of(root / rel));
  return out;
}

// A snapshot's tree as a restore gives it back: the snapshot's own file of modes left out, and
// every file with the permission bits the snapshot keeps for it.
inline State snapshot_state(const fs::path& snapshot) {
  State out = listing(snapshot);
  out.erase(".vandrels");
  for (auto& [rel, value] : out)
    if (value.starts_with("file:"))
      value += fmt::format(" mode {:o}", snapshot_file_mode(snapshot, rel, mode_of(snapshot / rel)).value());
  return out;
}

// The same in the form of test_support::full_state ("file:<mode>:<content>", modes in decimal).
inline State snapshot_full_state(const fs::path& snapshot) {
  State out = test_support::full_state(snapshot);
  out.erase(".vandrels");
  for (auto& [rel, value] : out)
    if (value.starts_with("file:")) {
      const auto content = value.find(':', 5) + 1;
      value = fmt::format("file:{}:{}", snapshot_file_mode(snapshot, rel, mode_of(snapshot / rel)).value(), value.substr(content));
    }
  return out;
}

// The file-tree reference of root; fails the test (and answers "") when it cannot be taken.
inline std::string hash_of(const fs::path& root) {
  auto ref = hash_tree(root);
  EXPECT_TRUE(ref.has_value()) << (ref ? "" : ref.error().display());
  return ref.value_or("");
}

// Makes the store forget the tree of ref: its snapshot folder and its file list.
inline void forget_snapshot(const VersioningStore& store, const std::string& ref) {
  fs::remove_all(store.layout().file_trees / ref);
  fs::remove(store.versioning_root() / "objects" / "file_lists" / ref);
}

// Runs fn in a child process, for faults that are set per process (resource limits, the user).
// Answers fn's result, or -1 when the child did not exit normally.
inline int run_in_child(const std::function<int()>& fn, bool drop_root = false) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (drop_root && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The same in a child that has given up root, so permission checks apply to it even when the
// tests run as root.
inline int run_unprivileged(const std::function<int()>& fn) { return run_in_child(fn, true); }

// A complete checkpoint of source under id, numbered after the device's last one. Fails the
// test (and answers an empty manifest) when the store refuses.
// The input of the next checkpoint of source by the test device, with ids made from id.
inline CheckpointInput checkpoint_input(const VersioningStore& store, const fs::path& source, const std::string& id) {
  const DeviceId device("device-test");
  auto sequence = store.next_device_sequence(device);
  EXPECT_TRUE(sequence.has_value());
  CheckpointInput in;
  in.checkpoint_id = CheckpointId(id);
  in.oplog_id = OplogId("op-" + id);
  in.workspace_id = WorkspaceId("ws-1");
  in.originating_device = device;
  in.audit_ref = AuditEventId("audit-" + id);
  in.source_root = source;
  in.structured_state_ref = "state-" + id;
  in.agent_memory_ref = "memory-" + id;
  in.thread_context_ref = "thread-" + id;
  in.audit_refs = {AuditEventId("audit-" + id)};
  in.device_sequence = sequence.value_or(1);
  in.at_unix_millis = 1700000000123;
  in.schema_version = 4;
  in.kind = OpKind::ManualEdit;
  return in;
}

inline CheckpointManifest take_checkpoint(const VersioningStore& store, CheckpointInput in) {
  auto record = store.create_checkpoint(std::move(in));
  EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().display());
  return record ? record->manifest : CheckpointManifest{};
}

inline CheckpointManifest take_checkpoint(const VersioningStore& store, const fs::path& source, const std::string& id) {
  return take_checkpoint(store, checkpoint_input(store, source, id));
}

}  // namespace vandrels::versioning::testing
