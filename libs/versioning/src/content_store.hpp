#pragma once
// Snapshots that share unchanged content. Every file content a checkpoint keeps is stored once,
// under its blob id, as a read-only file in "objects/content/<2 hex>/<38 hex>"; a snapshot is
// then a plain tree of folders and hard links to those files. A checkpoint only writes the
// tree's file list (its members and their blob ids); the folder of links is built from it when
// something first reads the snapshot, so a checkpoint costs what changed, not the whole tree. Readers of a snapshot see the
// same files as in a copied one; only the permission bits are kept beside the tree, in a file
// named ".vandrels" at the snapshot's root (a name no walk of a tree ever takes in), because
// a stored file is shared by every path that held its content and is never writable.
//
// Nothing is ever written into a stored file: it is made under a temporary name, checked to
// hold the content its name says, made read-only and renamed into place. Whatever leaves the
// store (a restore, a diff's reading) copies bytes out.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "tree_scan.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

// One member of a tree as a checkpoint knows it.
struct StoredMember {
  std::string path;
  BlobId blob{};
  std::uint32_t mode = 0;  // permission bits of the file in the tree
};

class ContentStore {
 public:
  explicit ContentStore(const std::filesystem::path& versioning_root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path_of(const BlobId& blob) const;
  bool has(const BlobId& blob) const;

  // Reads the member rel of the tree open as root_fd once, answers its blob id and the identity
  // it had when it was opened, and makes sure the store holds that content. A small file is
  // read once; a large one is copied into the store and the copy hashed, the copy thrown away
  // when the store holds its content already.
  // fresh tells whether this call stored the content.
  VResult<BlobId> take_in(int root_fd, const std::string& rel, std::vector<char>& buffer, FileIdentity& identity,
                          std::uint32_t& mode, bool& fresh) const;

 private:
  // Copies the open file into the store and answers the id of what the copy holds; fresh tells
  // whether the store lacked that content (else the copy is dropped).
  VResult<BlobId> store_fd(int fd, const std::string& rel, bool& fresh) const;
  VResult<void> store_bytes(const char* data, std::size_t size, const BlobId& blob, const std::string& rel) const;
  VResult<void> publish(const std::filesystem::path& temp, const BlobId& blob, const std::string& rel) const;

  std::filesystem::path root_;
};

// The permission bits a snapshot's files had in their tree. A snapshot without the file of
// modes (one that holds copies) answers each file's own bits.
class SnapshotModes {
 public:
  static VResult<SnapshotModes> load(const std::filesystem::path& snapshot);
  std::uint32_t of(const std::string& rel, std::uint32_t own_mode) const;

  // The bytes of the file of modes for these members.
  static std::string encode(const std::vector<StoredMember>& members);

 private:
  bool shared_ = false;
  std::map<std::string, std::uint32_t, std::less<>> modes_;
};

// Makes the contents stored by this checkpoint durable: each one and its folder for a few, one
// sync of the file system for many.
VResult<void> sync_stored(const ContentStore& store, const std::vector<BlobId>& fresh);

// Records the tree ref as its file list, "objects/file_lists/<ref>": the folders and, per
// member, its path, mode and blob id, sealed with a length and a checksum, written under a
// temporary name, synced and renamed into place. Every blob must already be stored durably.
// member(i) is the i-th of count members, in member order. Nothing happens when the tree is
// already recorded.
VResult<void> record_file_list(const std::filesystem::path& versioning_root, const std::filesystem::path& file_trees,
                               const std::string& ref, const std::vector<std::string>& dirs, std::size_t count,
                               const std::function<const StoredMember&(std::size_t)>& member);

// The snapshot folder of ref, "file_trees/<ref>", built from its file list the first time a
// reader needs it: folders and links under a temporary name, the file of modes, one sync, then
// a rename into place. "missing file tree snapshot: <path>" when neither exists.
VResult<std::filesystem::path> materialize_snapshot(const std::filesystem::path& versioning_root,
                                                    const std::filesystem::path& file_trees, const std::string& ref);

}  // namespace vandrels::versioning::detail
