#pragma once
// Temporary folders and small file helpers for the version store's tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vandrels/versioning/store.hpp"

namespace vandrels::versioning::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vandrels-versioning-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every entry below root with its kind and, for files, content: enough to see that a call
// changed nothing.
inline std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // lexically: fs::relative would resolve a link and list it under its target's name.
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[rel] = "link";
    else if (it->is_directory()) out[rel] = "dir";
    else if (it->is_regular_file()) out[rel] = "file:" + read_file(it->path());
    else out[rel] = "other";
  }
  return out;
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
