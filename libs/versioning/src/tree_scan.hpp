#pragma once
// The steps behind hash_tree and copy_dir_recursive, for taking a snapshot: one listing of the
// tree serves both the hash and the copy, and the copy checks that every file is still the one
// that was hashed, so a snapshot always holds exactly the content it is named for.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "git.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

struct TreeScan {
  std::vector<std::string> dirs;   // parents before children
  std::vector<std::string> files;  // the members, in member order
};

// What tells one state of a file from another without reading it: the same file object with
// the same size and the same modification and change times.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Files up to this size are read into a worker's buffer (of this size plus one) and hashed in
// one call; larger ones are streamed.
inline constexpr std::size_t kSmallFileBytes = 256 * 1024;

FileIdentity identity_of(const struct stat& st);

// Opens the member rel below root_fd for reading, without following links, and answers it only
// while it is still a regular file; st gets its stat.
VResult<base::Fd> open_member(int root_fd, const std::string& rel, struct stat& st);

// Creates the folder rel below root_fd (its parent exists); an existing folder is fine.
VResult<void> make_copy_dir(int root_fd, const std::string& rel);

class SnapshotModes;

// The file-tree reference of count members, the i-th with path_of(i) and blob_of(i), given in
// member order.
VResult<std::string> ref_of_members(std::size_t count, const std::function<std::string_view(std::size_t)>& path_of,
                                    const std::function<const BlobId&(std::size_t)>& blob_of);

struct HashedTree {
  std::string ref;
  std::vector<FileIdentity> identities;  // one per member, as it was when it was read
  std::vector<BlobId> blob_ids;          // one per member
  std::int64_t read_started_ns = 0;      // wall clock when the first file was opened
};

VResult<TreeScan> scan_tree(const std::filesystem::path& root, bool with_dirs);
VResult<HashedTree> hash_scanned(const std::filesystem::path& root, const TreeScan& scan);

struct ScannedCopyOptions {
  // When set, each copied file must still be the file that was hashed; otherwise the copy fails
  // with InvalidLayout "source tree changed while its snapshot was taken: <path>". A file whose
  // times are too close to the hash to tell a later write from the one that was read (file
  // times tick coarsely) has its copy hashed again instead.
  const HashedTree* expect = nullptr;
  // Starts the write-back of every copied file at once, so a later sync has little to wait for.
  bool start_writeback = false;
  // When set, the copies get these permission bits instead of the source files' own (the
  // source is a snapshot whose files are shared and read-only).
  const SnapshotModes* modes = nullptr;
};

// Copies the whole content of the file open as from into the one open as to, as the snapshot
// copy does: cloned or copied in the kernel where the file system allows.
VResult<void> copy_file_content(int from, int to, const std::string& rel);

VResult<void> copy_scanned(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const TreeScan& scan, const ScannedCopyOptions& options);

}  // namespace vandrels::versioning::detail
