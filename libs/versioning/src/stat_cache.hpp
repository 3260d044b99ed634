#pragma once
// What the last checkpoint of a tree learnt about each of its files: size, times, inode and
// mode, and the blob id of the content. A file whose stat still matches is not read again.
//
// The cache is only ever a shortcut. It is written whole to a temporary file and renamed into
// place, without a sync of its own: after a crash it may be the one before, or fail its checks;
// it is read back only when its header, its length and its checksum all agree, and was made for
// the same source folder. A missing, damaged or foreign cache is ignored (everything is hashed
// again), never an error. The contents it names are stored durably before it is written.
//
// The process keeps the last cache it wrote or read, parsed, and hands it out again while the
// file on disk is still that one (same inode, size and times).
//
// Racy files: a file's times tick with the file system's clock, so a file written again in the
// tick in which it was looked at keeps its times. Before a scan looks at any file, the cache
// file is created and its own modification time taken as the scan's starting tick; an entry is
// trusted later only when its recorded modification and change times are both older than that
// tick. Anything written after the scan started therefore never hides behind a matching stat.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git.hpp"
#include "tree_scan.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

struct CachedFile {
  std::string path;  // member path, as in a TreeScan
  FileIdentity identity;
  std::uint32_t mode = 0;  // permission bits
  BlobId blob{};
};

struct StatCache {
  std::int64_t started_ns = 0;     // the file system's clock before the scan looked at any file
  std::string source;              // the folder it describes, as the checkpoint named it
  std::string tree_ref;            // the file-tree reference of that scan
  std::vector<std::string> dirs;   // the folders of the tree, parents first
  std::vector<CachedFile> files;   // the members, in member order

  // The entry for path when the file's identity now is the recorded one and the recorded times
  // are older than the scan that recorded them; otherwise none (the file must be read).
  const CachedFile* trusted(const std::string& path, const FileIdentity& now) const;

  // Lookups by path; views into files, so rebuilt whenever files changes.
  void build_index();
  std::unordered_map<std::string_view, std::size_t> index;
};

// A member or folder path as a scan writes it: plain names joined by "/", none of them ours.
bool plain_member_path(std::string_view path);

std::filesystem::path stat_cache_path(const std::filesystem::path& versioning_root);

// The cache for source, or none when there is none that can be believed.
std::shared_ptr<const StatCache> load_stat_cache(const std::filesystem::path& versioning_root,
                                                 const std::filesystem::path& source);

// Forgets the cache this process keeps parsed, so the next load reads the file as a new process
// would.
void forget_remembered_stat_cache();

// Forgets the cache (when something it said turned out not to hold). Best effort.
void drop_stat_cache(const std::filesystem::path& versioning_root);

// Opened before a scan: creates the temporary file the new cache will be written to and takes
// the file system's clock from it. Committing writes, syncs and renames it into place; a
// writer that is never committed removes its temporary file.
class StatCacheWriter {
 public:
  static VResult<StatCacheWriter> begin(const std::filesystem::path& versioning_root,
                                        const std::filesystem::path& source);
  StatCacheWriter(StatCacheWriter&&) noexcept = default;
  StatCacheWriter& operator=(StatCacheWriter&&) noexcept = default;
  ~StatCacheWriter();

  // The tick entries must be older than to be trusted later.
  std::int64_t started_ns() const { return started_ns_; }

  VResult<void> commit(StatCache cache);

 private:
  StatCacheWriter() = default;
  base::Fd fd_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::int64_t started_ns_ = 0;
};

}  // namespace vandrels::versioning::detail
