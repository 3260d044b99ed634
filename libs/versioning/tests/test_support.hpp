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

// The file-tree reference of root; fails the test (and answers "") when it cannot be taken.
inline std::string hash_of(const fs::path& root) {
  auto ref = hash_tree(root);
  EXPECT_TRUE(ref.has_value()) << (ref ? "" : ref.error().display());
  return ref.value_or("");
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
inline CheckpointManifest take_checkpoint(const VersioningStore& store, const fs::path& source, const std::string& id) {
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
  auto record = store.create_checkpoint(std::move(in));
  EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().display());
  return record ? record->manifest : CheckpointManifest{};
}

}  // namespace vandrels::versioning::testing
