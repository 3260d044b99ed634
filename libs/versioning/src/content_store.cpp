#include "content_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>

#include "fsutil.hpp"
#include "parallel.hpp"
#include "vandrels/versioning/tree.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::versioning::detail {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kStoredMode = 0444;
constexpr std::uint32_t kDefaultMode = 0644;
constexpr std::string_view kModesHeader = "vandrels snapshot modes 1\n";
constexpr std::size_t kMaxModesBytes = std::size_t{256} << 20;

std::string hex_of(const BlobId& blob) { return base::to_hex(base::ByteView(blob.data(), blob.size())); }

std::string next_temp_name(std::string_view what) {
  static std::atomic<std::uint64_t> sequence{0};
  // The name the store's sweep knows: ".tmp-<what>-<pid>-<n>".
  return fmt::format(".tmp-{}-{}-{}", what, ::getpid(), sequence.fetch_add(1));
}

VersioningError changed_while_taken(const fs::path& source, const std::string& rel) {
  return VersioningError::invalid_layout(
      fmt::format("source tree changed while its snapshot was taken: {}", printable((source / rel).native())));
}

VResult<base::Fd> create_temp(const fs::path& path, const std::string& rel) {
  if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("write", rel, err));
  base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(io_error("create", path.native(), errno));
  return fd;
}

// The folder of rel below root_fd, as a descriptor the caller may keep ("" is the root).
VResult<base::Fd> parent_dir(int root_fd, const std::string& rel) {
  const std::string parent = parent_of(rel);
  if (parent.empty()) {
    base::Fd dup(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!dup) return std::unexpected(io_error("open", ".", errno));
    return dup;
  }
  return open_beneath(root_fd, parent, O_PATH | O_DIRECTORY);
}

// A private read-only copy, for a content linked as often as the file system allows.
VResult<void> copy_out_read_only(const fs::path& object, int parent, const std::string& name, const std::string& rel) {
  base::Fd from(::open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return std::unexpected(io_error("open", object.native(), errno));
  if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("write", rel, err));
  base::Fd to(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return std::unexpected(io_error("create", rel, errno));
  TRYV(copy_file_content(from.get(), to.get(), rel));
  if (::fchmod(to.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", rel, errno));
  return {};
}

}  // namespace

ContentStore::ContentStore(const fs::path& versioning_root) : root_(versioning_root / "objects" / "content") {}

fs::path ContentStore::path_of(const BlobId& blob) const {
  const std::string hex = hex_of(blob);
  return root_ / hex.substr(0, 2) / hex.substr(2);
}

bool ContentStore::has(const BlobId& blob) const {
  struct stat st {};
  return ::lstat(path_of(blob).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

VResult<void> ContentStore::publish(const fs::path& temp, const BlobId& blob, const std::string& rel) const {
  const fs::path target = path_of(blob);
  if (int err = fault::inject(fault::Op::mkdir)) return std::unexpected(io_error("mkdir", rel, err));
  if (::mkdir(target.parent_path().c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(io_error("mkdir", target.parent_path().native(), errno));
  if (int err = fault::inject(fault::Op::rename)) return std::unexpected(io_error("rename", rel, err));
  // A content stored meanwhile by another writer is the same bytes: replacing it is harmless.
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(io_error("rename", temp.native(), errno));
  return {};
}

VResult<void> ContentStore::store_bytes(const char* data, std::size_t size, const BlobId& blob, const std::string& rel) const {
  const fs::path temp = root_ / next_temp_name(hex_of(blob));
  auto stored = [&]() -> VResult<void> {
    base::Fd fd = TRY(create_temp(temp, rel));
    TRYV(write_all(fd.get(), std::string_view(data, size), temp.native()));
    if (::fchmod(fd.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", temp.native(), errno));
    if (::close(fd.release()) != 0) return std::unexpected(io_error("close", temp.native(), errno));
    return publish(temp, blob, rel);
  }();
  if (!stored) (void)::unlink(temp.c_str());
  return stored;
}

VResult<void> ContentStore::store_fd(int fd, const std::string& rel, const BlobId* expect, BlobId* found,
                                     const fs::path& source) const {
  const fs::path temp = root_ / next_temp_name(expect ? hex_of(*expect) : "new");
  auto stored = [&]() -> VResult<void> {
    base::Fd to = TRY(create_temp(temp, rel));
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(io_error("seek", rel, errno));
    TRYV(copy_file_content(fd, to.get(), rel));
    // The stored copy itself is hashed: its name is what it holds, whatever the tree did meanwhile.
    const BlobId blob = TRY(blob_id_of_fd(to.get(), temp.native()));
    if (expect && blob != *expect) return std::unexpected(changed_while_taken(source, rel));
    if (found) *found = blob;
    if (::fchmod(to.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", temp.native(), errno));
    if (::close(to.release()) != 0) return std::unexpected(io_error("close", temp.native(), errno));
    return publish(temp, blob, rel);
  }();
  if (!stored) (void)::unlink(temp.c_str());
  return stored;
}

VResult<BlobId> ContentStore::take_in(int root_fd, const std::string& rel, std::vector<char>& buffer,
                                      FileIdentity& identity, std::uint32_t& mode) const {
  if (int err = fault::inject(fault::Op::read)) return std::unexpected(io_error("open", rel, err));
  struct stat st {};
  base::Fd fd = TRY(open_member(root_fd, rel, st));
  identity = identity_of(st);
  mode = st.st_mode & 0777;
  if (static_cast<std::uint64_t>(st.st_size) <= kSmallFileBytes) {
    std::size_t have = 0;
    while (have < buffer.size()) {
      ssize_t n = ::read(fd.get(), buffer.data() + have, buffer.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error("read", rel, errno));
      }
      if (n == 0) {
        const BlobId blob = TRY(blob_id_of_bytes(buffer.data(), have));
        if (!has(blob)) TRYV(store_bytes(buffer.data(), have, blob, rel));
        return blob;
      }
      have += static_cast<std::size_t>(n);
    }
    // It grew past the small size since the stat: handled as a large file.
  }
  const BlobId blob = TRY(blob_id_of_fd(fd.get(), printable(rel)));
  if (has(blob)) return blob;
  // Stored as found now; when that is no longer what was hashed, the stored copy's own id counts.
  BlobId stored{};
  TRYV(store_fd(fd.get(), rel, nullptr, &stored, {}));
  return stored;
}

VResult<void> ContentStore::take_in_expected(int root_fd, const std::string& rel, const BlobId& blob,
                                             const fs::path& source) const {
  if (int err = fault::inject(fault::Op::read)) return std::unexpected(io_error("open", rel, err));
  struct stat st {};
  base::Fd fd = TRY(open_member(root_fd, rel, st));
  return store_fd(fd.get(), rel, &blob, nullptr, source);
}

// ---- modes -------------------------------------------------------------------------------

std::string SnapshotModes::encode(const std::vector<StoredMember>& members) {
  std::string out(kModesHeader);
  for (const StoredMember& member : members) {
    if (member.mode == kDefaultMode) continue;
    out += fmt::format("{:o}", member.mode);
    out.push_back('\0');
    out += member.path;
    out.push_back('\0');
  }
  return out;
}

VResult<SnapshotModes> SnapshotModes::load(const fs::path& snapshot) {
  SnapshotModes modes;
  const fs::path file = snapshot / std::string(kHiddenName);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return modes;
    return std::unexpected(io_error("stat", file.native(), errno));
  }
  auto damaged = [&] {
    return VersioningError::invalid_layout(fmt::format("damaged file modes in snapshot: {}", printable(file.native())));
  };
  if (!S_ISREG(st.st_mode)) return std::unexpected(damaged());
  auto bytes = base::read_file(file, kMaxModesBytes);
  if (!bytes) return std::unexpected(VersioningError::io(std::move(bytes).error()));
  std::string_view rest = *bytes;
  if (!rest.starts_with(kModesHeader)) return std::unexpected(damaged());
  rest.remove_prefix(kModesHeader.size());
  while (!rest.empty()) {
    const auto end_mode = rest.find('\0');
    if (end_mode == std::string_view::npos || end_mode == 0 || end_mode > 4) return std::unexpected(damaged());
    std::uint32_t mode = 0;
    for (char c : rest.substr(0, end_mode)) {
      if (c < '0' || c > '7') return std::unexpected(damaged());
      mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
    }
    rest.remove_prefix(end_mode + 1);
    const auto end_path = rest.find('\0');
    if (end_path == std::string_view::npos || end_path == 0) return std::unexpected(damaged());
    modes.modes_.emplace(std::string(rest.substr(0, end_path)), mode & 0777);
    rest.remove_prefix(end_path + 1);
  }
  modes.shared_ = true;
  return modes;
}

std::uint32_t SnapshotModes::of(const std::string& rel, std::uint32_t own_mode) const {
  if (!shared_) return own_mode;
  const auto found = modes_.find(rel);
  return found == modes_.end() ? kDefaultMode : found->second;
}

}  // namespace vandrels::versioning::detail

namespace vandrels::versioning {

VResult<std::uint32_t> snapshot_file_mode(const std::filesystem::path& snapshot, const std::string& rel, std::uint32_t own_mode) {
  const detail::SnapshotModes modes = TRY(detail::SnapshotModes::load(snapshot));
  return modes.of(rel, own_mode);
}

}  // namespace vandrels::versioning

namespace vandrels::versioning::detail {

// ---- snapshots ---------------------------------------------------------------------------

namespace {

struct LinkWorker {
  base::Fd source_fd;
};

VResult<void> link_member(const ContentStore& store, int snapshot_fd, LinkWorker& worker, const StoredMember& member,
                          const fs::path& source) {
  base::Fd parent = TRY(parent_dir(snapshot_fd, member.path));
  const std::string name = name_of(member.path);
  const fs::path object = store.path_of(member.blob);
  for (int attempt = 0;; ++attempt) {
    if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("link", member.path, err));
    if (::linkat(AT_FDCWD, object.c_str(), parent.get(), name.c_str(), 0) == 0) return {};
    const int err = errno;
    if (err == EMLINK) return copy_out_read_only(object, parent.get(), name, member.path);
    if (err != ENOENT || attempt > 0) return std::unexpected(io_error("link", member.path, err));
    // Not stored yet (a cache vouched for the file): taken in from the tree, checked.
    if (!worker.source_fd) {
      auto opened = base::open_dir(source);
      if (!opened) return std::unexpected(VersioningError::io(std::move(opened).error()));
      worker.source_fd = std::move(*opened);
    }
    TRYV(store.take_in_expected(worker.source_fd.get(), member.path, member.blob, source));
  }
}

VResult<void> build_snapshot(const ContentStore& store, const fs::path& temp, const std::vector<std::string>& dirs,
                             const std::vector<StoredMember>& members, const fs::path& source) {
  if (int err = fault::inject(fault::Op::mkdir)) return std::unexpected(io_error("mkdir", temp.native(), err));
  if (::mkdir(temp.c_str(), 0777) != 0) return std::unexpected(io_error("mkdir", temp.native(), errno));
  auto opened = base::open_dir(temp);
  if (!opened) return std::unexpected(VersioningError::io(std::move(opened).error()));
  const base::Fd snapshot_fd = std::move(*opened);
  for (const std::string& dir : dirs) TRYV(make_copy_dir(snapshot_fd.get(), dir));
  TRYV(parallel_for(
      members.size(), [] { return LinkWorker{}; },
      [&](LinkWorker& worker, std::size_t i) { return link_member(store, snapshot_fd.get(), worker, members[i], source); }));
  const std::string modes = SnapshotModes::encode(members);
  {
    base::Fd fd = TRY(create_temp(temp / std::string(kHiddenName), std::string(kHiddenName)));
    TRYV(write_all(fd.get(), modes, temp.native()));
    if (::fchmod(fd.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", temp.native(), errno));
  }
  // One call makes the new contents, links and folders durable; fsync per file would cost a
  // disk round trip each.
  if (::syncfs(snapshot_fd.get()) != 0) return std::unexpected(io_error("sync", temp.native(), errno));
  return {};
}

}  // namespace

VResult<void> link_snapshot(const ContentStore& store, const fs::path& file_trees, const std::string& ref,
                            const std::vector<std::string>& dirs, const std::vector<StoredMember>& members,
                            const fs::path& source) {
  const fs::path target = file_trees / ref;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return {};
  TRYV(ensure_dir(store.root()));
  const fs::path temp = file_trees / next_temp_name(ref);
  if (auto built = build_snapshot(store, temp, dirs, members, source); !built) {
    (void)base::remove_tree(temp);
    return built;
  }
  if (int err = fault::inject(fault::Op::rename)) {
    (void)base::remove_tree(temp);
    return std::unexpected(io_error("rename", temp.native(), err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    (void)base::remove_tree(temp);
    // Another writer finished the same content first; theirs is as good as ours.
    if (err == EEXIST || err == ENOTEMPTY) return {};
    return std::unexpected(io_error("rename", temp.native(), err));
  }
  return sync_dir(file_trees);
}

}  // namespace vandrels::versioning::detail
