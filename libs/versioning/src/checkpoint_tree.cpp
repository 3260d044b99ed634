#include "checkpoint_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>

#include "content_store.hpp"
#include "fsutil.hpp"
#include "parallel.hpp"
#include "stat_cache.hpp"
#include "tree_scan.hpp"
#include "vandrels/base/files.hpp"

namespace vandrels::versioning::detail {

namespace fs = std::filesystem;

namespace {

// One member with the identity its content was learnt under.
struct Member {
  StoredMember stored;
  FileIdentity identity;
};

struct Tree {
  std::vector<std::string> dirs;  // parents first
  std::vector<Member> members;    // member order
  std::vector<BlobId> fresh;      // contents this checkpoint stored
  std::vector<std::size_t> vouched;  // members whose content the cache vouched for, unread (stored)
};

bool member_less(const Member& a, const Member& b) { return member_order_less(a.stored.path, b.stored.path); }

FileIdentity identity_of_entry(const base::WalkEntry& entry) {
  return FileIdentity{static_cast<dev_t>(entry.device), static_cast<ino_t>(entry.inode),
                      static_cast<std::int64_t>(entry.size), entry.mtime_ns, entry.ctime_ns};
}

// Member order, which puts a folder before everything below it; a walk mostly hands entries
// over in it already.
void sort_tree(Tree& tree) {
  const auto dir_less = [](const std::string& a, const std::string& b) { return member_order_less(a, b); };
  if (!std::is_sorted(tree.members.begin(), tree.members.end(), member_less))
    std::stable_sort(tree.members.begin(), tree.members.end(), member_less);
  if (!std::is_sorted(tree.dirs.begin(), tree.dirs.end(), dir_less)) std::stable_sort(tree.dirs.begin(), tree.dirs.end(), dir_less);
}

// Takes what a tree walk hands over into tree: folders and regular files, never our own folder.
// A folder of the root goes to top instead of being walked into, when top is given.
base::WalkVisitor collect(Tree& tree, std::vector<std::string>* top) {
  return [&tree, top](const base::WalkEntry& entry) {
    if (entry.name() == kHiddenName) return base::WalkAction::skip;
    if (entry.kind == base::EntryKind::dir) {
      tree.dirs.push_back(entry.path);
      if (top) {
        top->push_back(entry.path);
        return base::WalkAction::skip;
      }
    }
    if (entry.kind == base::EntryKind::file)
      tree.members.push_back(Member{StoredMember{entry.path, {}, entry.mode & 0777}, identity_of_entry(entry)});
    return base::WalkAction::proceed;
  };
}

// The whole tree below source: its root, then each folder of the root on a thread of its own
// (a stat per file is most of the cost of a tree the cache knows).
VResult<Tree> scan(const fs::path& source) {
  auto opened = base::open_dir(source);
  if (!opened) return std::unexpected(VersioningError::io(std::move(opened).error()));
  const base::Fd root = std::move(*opened);
  Tree tree;
  std::vector<std::string> top;
  if (auto walked = base::walk_tree(source, collect(tree, &top)); !walked)
    return std::unexpected(VersioningError::io(std::move(walked).error()));
  std::vector<Tree> parts(top.size());
  TRYV(parallel_for(
      top.size(), [] { return 0; },
      [&](int&, std::size_t i) -> VResult<void> {
        // Never through a link: a folder replaced by one since the root was read is refused.
        base::Fd dir = TRY(open_beneath(root.get(), top[i], O_RDONLY | O_DIRECTORY));
        if (auto walked = base::walk_tree_at(dir.get(), top[i], 1, collect(parts[i], nullptr)); !walked)
          return std::unexpected(VersioningError::io(std::move(walked).error()));
        return {};
      },
      1));
  for (Tree& part : parts) {
    tree.dirs.insert(tree.dirs.end(), std::make_move_iterator(part.dirs.begin()), std::make_move_iterator(part.dirs.end()));
    tree.members.insert(tree.members.end(), std::make_move_iterator(part.members.begin()),
                        std::make_move_iterator(part.members.end()));
  }
  sort_tree(tree);
  return tree;
}

base::Fd open_source(const fs::path& source, VersioningError& error) {
  auto fd = base::open_dir(source);
  if (!fd) {
    error = VersioningError::io(std::move(fd).error());
    return {};
  }
  return std::move(*fd);
}

// Reads (and stores) the members at the given indices, on a few threads.
VResult<void> take_in_all(const ContentStore& store, const fs::path& source, Tree& tree, const std::vector<std::size_t>& which) {
  if (which.empty()) return {};
  VersioningError error;
  base::Fd root = open_source(source, error);
  if (!root) return std::unexpected(std::move(error));
  std::vector<char> fresh(which.size(), 0);
  TRYV(parallel_for(
      which.size(), [] { return std::vector<char>(kSmallFileBytes + 1); },
      [&](std::vector<char>& buffer, std::size_t k) -> VResult<void> {
        Member& member = tree.members[which[k]];
        bool stored = false;
        member.stored.blob =
            TRY(store.take_in(root.get(), member.stored.path, buffer, member.identity, member.stored.mode, stored));
        fresh[k] = stored ? 1 : 0;
        return {};
      }));
  for (std::size_t k = 0; k < which.size(); ++k)
    if (fresh[k] != 0) tree.fresh.push_back(tree.members[which[k]].stored.blob);
  return {};
}

// The whole tree, each file read unless the cache vouches for it.
VResult<Tree> read_tree(const ContentStore& store, const fs::path& source, const StatCache* cache) {
  Tree tree = TRY(scan(source));
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < tree.members.size(); ++i) {
    Member& member = tree.members[i];
    const CachedFile* known = cache ? cache->trusted(member.stored.path, member.identity) : nullptr;
    if (known) {
      member.stored.blob = known->blob;
      tree.vouched.push_back(i);
    } else {
      unknown.push_back(i);
    }
  }
  TRYV(take_in_all(store, source, tree, unknown));
  return tree;
}

// What is at rel below root now: a regular file, nothing a tree counts (absent, a link, a special
// file), or something that needs the whole tree read (a folder, a path through a link).
enum class Found { file, absent, unsure };

Found look_at(int root_fd, const std::string& rel) {
  const std::string parent = parent_of(rel);
  base::Fd holder;
  int dir = root_fd;
  if (!parent.empty()) {
    auto opened = open_beneath(root_fd, parent, O_PATH | O_DIRECTORY);
    if (!opened) return opened.error().code == ENOENT ? Found::absent : Found::unsure;
    holder = std::move(*opened);
    dir = holder.get();
  }
  const std::string name = rel.substr(parent.empty() ? 0 : parent.size() + 1);
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Found::absent : Found::unsure;
  if (S_ISREG(st.st_mode)) return Found::file;
  return S_ISDIR(st.st_mode) ? Found::unsure : Found::absent;
}

// The tree of the cached checkpoint with the written paths as they are now; none when that
// cannot be told without reading the whole tree.
VResult<std::optional<Tree>> derive_tree(const ContentStore& store, const fs::path& source, const StatCache& cache,
                                         const std::vector<std::string>& written) {
  VersioningError error;
  base::Fd root = open_source(source, error);
  if (!root) return std::unexpected(std::move(error));
  std::unordered_map<std::string, bool> now;  // path -> holds a file
  for (const std::string& rel : written) {
    if (!plain_member_path(rel)) return std::optional<Tree>();
    const Found found = look_at(root.get(), rel);
    if (found == Found::unsure) return std::optional<Tree>();
    now[rel] = found == Found::file;
  }
  Tree tree;
  std::set<std::string, std::less<>> dirs(cache.dirs.begin(), cache.dirs.end());
  tree.members.reserve(cache.files.size() + now.size());
  for (const CachedFile& file : cache.files)
    if (!now.contains(file.path)) tree.members.push_back(Member{StoredMember{file.path, file.blob, file.mode}, file.identity});
  std::vector<std::size_t> fresh;
  for (const auto& [rel, is_file] : now) {
    if (!is_file) continue;
    fresh.push_back(tree.members.size());
    tree.members.push_back(Member{StoredMember{rel, {}, 0}, {}});
    for (std::string dir = parent_of(rel); !dir.empty(); dir = parent_of(dir)) dirs.insert(dir);
  }
  TRYV(take_in_all(store, source, tree, fresh));
  // The members carried over are in member order already: only the written ones are placed.
  const auto written_from = tree.members.begin() + static_cast<std::ptrdiff_t>(tree.members.size() - fresh.size());
  std::sort(written_from, tree.members.end(), member_less);
  std::inplace_merge(tree.members.begin(), written_from, tree.members.end(), member_less);
  tree.dirs.assign(dirs.begin(), dirs.end());
  sort_tree(tree);
  return std::optional<Tree>(std::move(tree));
}

// Whether the tree read with the cache's help is the cache's own: the same files with the same
// contents (then its reference is the cache's, since a reference is made of paths and blob ids).
bool same_files(const StatCache& cache, const Tree& tree) {
  if (cache.files.size() != tree.members.size()) return false;
  std::size_t next_vouched = 0;
  for (std::size_t i = 0; i < tree.members.size(); ++i) {
    if (next_vouched < tree.vouched.size() && tree.vouched[next_vouched] == i) {
      ++next_vouched;
      continue;
    }
    const StoredMember& member = tree.members[i].stored;
    const auto found = cache.index.find(member.path);
    if (found == cache.index.end() || cache.files[found->second].blob != member.blob) return false;
  }
  return true;
}

// Files read again although unchanged (written too recently to be trusted) are read again by
// each checkpoint until the cache is renewed; up to this many cost less than renewing it.
constexpr std::size_t kRereadsBeforeRenewal = 64;

// Whether the cache on disk may stay as it is: it describes this same tree, and renewing it
// would only spare a few files from being read again.
bool keep_cache(const StatCache& cache, const Tree& tree) {
  return cache.dirs == tree.dirs && tree.members.size() - tree.vouched.size() <= kRereadsBeforeRenewal;
}

StatCache cache_of(const Tree& tree, const fs::path& source, std::string ref, std::int64_t started_ns) {
  StatCache cache;
  cache.started_ns = started_ns;
  cache.source = source.native();
  cache.tree_ref = std::move(ref);
  cache.dirs = tree.dirs;
  cache.files.reserve(tree.members.size());
  for (const Member& member : tree.members)
    cache.files.push_back(CachedFile{member.stored.path, member.identity, member.stored.mode, member.stored.blob});
  return cache;
}

}  // namespace

namespace {

VResult<std::string> record_tree(const CheckpointTreeRequest& request, const ContentStore& store, StatCacheWriter& writer,
                                 const std::shared_ptr<const StatCache>& cache) {
  std::optional<Tree> tree;
  std::int64_t started_ns = writer.started_ns();
  if (request.pre_ref && request.written && cache && cache->tree_ref == *request.pre_ref) {
    tree = TRY(derive_tree(store, request.source, *cache, *request.written));
    // The files carried over were last looked at by the scan that made the cache.
    if (tree) started_ns = cache->started_ns;
  }
  if (!tree) tree = TRY(read_tree(store, request.source, cache.get()));

  const std::vector<Member>& members = tree->members;
  const bool unchanged = cache && same_files(*cache, *tree);
  std::string ref = unchanged ? cache->tree_ref
                              : TRY(ref_of_members(
                                    members.size(), [&](std::size_t i) -> std::string_view { return members[i].stored.path; },
                                    [&](std::size_t i) -> const BlobId& { return members[i].stored.blob; }));
  // What the file list names must be on disk before the list is.
  TRYV(sync_stored(store, tree->fresh));
  TRYV(record_file_list(request.versioning_root, request.file_trees, ref, tree->dirs, members.size(),
                        [&](std::size_t i) -> const StoredMember& { return members[i].stored; }));
  if (unchanged && keep_cache(*cache, *tree)) return ref;
  TRYV(writer.commit(cache_of(*tree, request.source, ref, started_ns)));
  return ref;
}

}  // namespace

VResult<std::string> checkpoint_tree(const CheckpointTreeRequest& request) {
  const ContentStore store(request.versioning_root);
  TRYV(ensure_dir(store.root()));
  // Created before anything of the tree is looked at: its time is where the scan started.
  StatCacheWriter writer = TRY(StatCacheWriter::begin(request.versioning_root, request.source));
  const std::shared_ptr<const StatCache> cache = load_stat_cache(request.versioning_root, request.source);
  auto ref = record_tree(request, store, writer, cache);
  // A content the cache vouched for was not what the file holds: the cache goes with the failure.
  if (!ref && ref.error().kind == VersioningErrorKind::InvalidLayout) drop_stat_cache(request.versioning_root);
  return ref;
}

}  // namespace vandrels::versioning::detail
