/*
 * Keeps file contents in a content-addressed store below objects/content, each named by the hex of
 * its blob id. It also records a file tree either as a sealed file list or as a snapshot folder of
 * hard links. take_in reads one member through a root descriptor. Small files are hashed from a
 * buffer; large ones are first copied to a temp file and the copy is hashed. Either way, new
 * content appears only by renaming a uniquely named temp file into place. record_file_list writes
 * a tree's list under its reference. materialize_snapshot later decodes that list, links every
 * content into a temp folder, adds the modes file, and renames the folder into place.
 * SnapshotModes stores only modes other than 0644, since the shared inodes all carry the read-only
 * stored mode.
 */
#include "content_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <cerrno>
#include <fmt/format.h>

#include "fsutil.hpp"
#include "record_codec.hpp"
#include "stat_cache.hpp"
#include "parallel.hpp"
#include "vandrels/versioning/tree.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::versioning::detail {

namespace fs = std::filesystem;

namespace {

// Stored contents and snapshot copies are made read-only. A snapshot link shares the stored inode,
// so it shows this mode too, and a member's own mode lives only in the modes file.
constexpr mode_t kStoredMode = 0444;
// Modes equal to this are left out of the modes file, and of() answers it for any path the loaded
// file does not list.
constexpr std::uint32_t kDefaultMode = 0644;
// Written first by encode; load refuses a modes file that does not start with it.
constexpr std::string_view kModesHeader = "vandrels snapshot modes 1\n";
constexpr std::size_t kMaxModesBytes = std::size_t{256} << 20;

std::string hex_of(const BlobId& blob) { return base::to_hex(base::ByteView(blob.data(), blob.size())); }

// The counter is shared by every thread of the process and the pid separates processes. Together
// with O_EXCL in create_temp, two writers never end up in the same temp file.
std::string next_temp_name(std::string_view what) {
  static std::atomic<std::uint64_t> sequence{0};
  // The name the store's sweep knows: ".tmp-<what>-<pid>-<n>".
  return fmt::format(".tmp-{}-{}-{}", what, ::getpid(), sequence.fetch_add(1));
}

// An injected write fault ends here with its error before anything is created. O_EXCL and
// O_NOFOLLOW make an existing entry or link at the path fail the call instead of being reused.
// Mode 0600 holds until the content is complete.
VResult<base::Fd> create_temp(const fs::path& path, const std::string& rel) {
  if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("write", rel, err));
  base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(io_error("create", path.native(), errno));
  return fd;
}

// Starts writing a stored file out, so the sync that makes the checkpoint durable finds most of
// it on disk already. Only a hint: the sync is what counts.
void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// The folder of rel below root_fd, as a descriptor the caller may keep ("" is the root).
VResult<base::Fd> parent_dir(int root_fd, const std::string& rel) {
  const std::string parent = parent_of(rel);
  if (parent.empty()) {
    // The root itself is duplicated so the caller may close what it gets back without closing
    // root_fd.
    base::Fd dup(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!dup) return std::unexpected(io_error("open", ".", errno));
    return dup;
  }
  return open_beneath(root_fd, parent, O_PATH | O_DIRECTORY);
}

}  // namespace

ContentStore::ContentStore(const fs::path& versioning_root) : root_(versioning_root / "objects" / "content") {}

// The first two hex characters name a folder and the rest names the file, e.g. an id whose hex
// starts "3f9c" lands at root_/3f/9c… .
fs::path ContentStore::path_of(const BlobId& blob) const {
  const std::string hex = hex_of(blob);
  return root_ / hex.substr(0, 2) / hex.substr(2);
}

// lstat does not follow a link, so only a regular file at the path counts; any stat failure reads
// as absent.
bool ContentStore::has(const BlobId& blob) const {
  struct stat st {};
  return ::lstat(path_of(blob).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The two-character folder may be made concurrently by another writer, so EEXIST is accepted.
// rename then puts the complete file in place in one step.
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

// The temp name carries the blob's hex. The content is written, made read-only, hinted out to
// disk, closed, then published.
VResult<void> ContentStore::store_bytes(const char* data, std::size_t size, const BlobId& blob, const std::string& rel) const {
  const fs::path temp = root_ / next_temp_name(hex_of(blob));
  auto stored = [&]() -> VResult<void> {
    base::Fd fd = TRY(create_temp(temp, rel));
    TRYV(write_all(fd.get(), std::string_view(data, size), temp.native()));
    if (::fchmod(fd.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", temp.native(), errno));
    start_writeback(fd.get());
    if (::close(fd.release()) != 0) return std::unexpected(io_error("close", temp.native(), errno));
    return publish(temp, blob, rel);
  }();
  // After a successful publish the temp name is gone, so it is unlinked only on failure.
  if (!stored) (void)::unlink(temp.c_str());
  return stored;
}

// take_in may already have read part of fd, so the copy starts from offset zero. fresh is true
// only when this call published the content.
VResult<BlobId> ContentStore::store_fd(int fd, const std::string& rel, bool& fresh) const {
  const fs::path temp = root_ / next_temp_name("new");
  bool published = false;
  auto stored = [&]() -> VResult<BlobId> {
    base::Fd to = TRY(create_temp(temp, rel));
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(io_error("seek", rel, errno));
    TRYV(copy_file_content(fd, to.get(), rel));
    // The stored copy itself is hashed: its name is what it holds, whatever the tree did meanwhile.
    const BlobId blob = TRY(blob_id_of_fd(to.get(), temp.native()));
    // The store holds this content already. published stays false, so the copy is unlinked below
    // and fresh reports false.
    if (has(blob)) return blob;
    if (::fchmod(to.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", temp.native(), errno));
    start_writeback(to.get());
    if (::close(to.release()) != 0) return std::unexpected(io_error("close", temp.native(), errno));
    TRYV(publish(temp, blob, rel));
    published = true;
    return blob;
  }();
  if (!published) (void)::unlink(temp.c_str());
  fresh = published;
  return stored;
}

// identity and mode come from the stat of the descriptor actually opened, so they describe the
// file that was read. fresh stays false unless this call stored new content.
VResult<BlobId> ContentStore::take_in(int root_fd, const std::string& rel, std::vector<char>& buffer,
                                      FileIdentity& identity, std::uint32_t& mode, bool& fresh) const {
  fresh = false;
  if (int err = fault::inject(fault::Op::read)) return std::unexpected(io_error("open", rel, err));
  struct stat st {};
  base::Fd fd = TRY(open_member(root_fd, rel, st));
  identity = identity_of(st);
  mode = st.st_mode & 0777;
  // The loop reads until end of file or until the buffer is full; checkpoint_tree passes one sized
  // kSmallFileBytes + 1. A file that fills the buffer without reaching end of file is handled as
  // large, and store_fd rereads it from offset zero.
  if (static_cast<std::uint64_t>(st.st_size) <= kSmallFileBytes) {
    std::size_t have = 0;
    while (have < buffer.size()) {
      ssize_t n = ::read(fd.get(), buffer.data() + have, buffer.size() - have);
      if (n < 0) {
        // A read interrupted by a signal is retried rather than failed.
        if (errno == EINTR) continue;
        return std::unexpected(io_error("read", rel, errno));
      }
      // End of file: the bytes read so far are the whole content. They are hashed, and stored only
      // when the store lacks them.
      if (n == 0) {
        const BlobId blob = TRY(blob_id_of_bytes(buffer.data(), have));
        if (!has(blob)) {
          TRYV(store_bytes(buffer.data(), have, blob, rel));
          fresh = true;
        }
        return blob;
      }
      have += static_cast<std::size_t>(n);
    }
    // It grew past the small size since the stat: handled as a large file.
  }
  // A large file is copied first and only the copy is hashed: one pass of the hasher, which is
  // most of the cost. A content the store holds already costs a copy that is thrown away.
  return store_fd(fd.get(), rel, fresh);
}

// ---- modes -------------------------------------------------------------------------------

std::string SnapshotModes::encode(const std::vector<StoredMember>& members) {
  // Each non-default member becomes its mode in octal text, a NUL, its path and a NUL, e.g. mode
  // 0755 for bin/run gives "755", NUL, "bin/run", NUL. Members at 0644 add nothing.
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

// With no modes file the result keeps shared_ false, so of() falls back to each caller's own mode.
// Any other stat failure is an I/O error.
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
  // A modes file that is not a regular file, such as a link or folder, counts as damaged.
  if (!S_ISREG(st.st_mode)) return std::unexpected(damaged());
  auto bytes = base::read_file(file, kMaxModesBytes);
  if (!bytes) return std::unexpected(VersioningError::io(std::move(bytes).error()));
  std::string_view rest = *bytes;
  if (!rest.starts_with(kModesHeader)) return std::unexpected(damaged());
  rest.remove_prefix(kModesHeader.size());
  while (!rest.empty()) {
    const auto end_mode = rest.find('\0');
    // The mode field must hold one to four digits, each checked to be octal below, e.g. "755"
    // gives 7·64 + 5·8 + 5 = 493, which is 0755.
    if (end_mode == std::string_view::npos || end_mode == 0 || end_mode > 4) return std::unexpected(damaged());
    std::uint32_t mode = 0;
    for (char c : rest.substr(0, end_mode)) {
      if (c < '0' || c > '7') return std::unexpected(damaged());
      mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
    }
    rest.remove_prefix(end_mode + 1);
    const auto end_path = rest.find('\0');
    // An empty path is damaged. For a path listed twice, emplace keeps the first mode.
    if (end_path == std::string_view::npos || end_path == 0) return std::unexpected(damaged());
    // Masking with 0777 drops any bits above the permission bits, e.g. a four-digit "4755" is kept
    // as 0755.
    modes.modes_.emplace(std::string(rest.substr(0, end_path)), mode & 0777);
    rest.remove_prefix(end_path + 1);
  }
  // Set only once the whole file has parsed; any damage returned above first.
  modes.shared_ = true;
  return modes;
}

// Once a modes file is loaded, a path missing from it had the default mode, because encode omitted
// exactly those.
std::uint32_t SnapshotModes::of(const std::string& rel, std::uint32_t own_mode) const {
  if (!shared_) return own_mode;
  const auto found = modes_.find(rel);
  return found == modes_.end() ? kDefaultMode : found->second;
}

}  // namespace vandrels::versioning::detail

namespace vandrels::versioning {

// The snapshot's modes file is loaded and parsed afresh on every call.
VResult<std::uint32_t> snapshot_file_mode(const std::filesystem::path& snapshot, const std::string& rel, std::uint32_t own_mode) {
  const detail::SnapshotModes modes = TRY(detail::SnapshotModes::load(snapshot));
  return modes.of(rel, own_mode);
}

}  // namespace vandrels::versioning

namespace vandrels::versioning::detail {

// ---- file lists and snapshots -------------------------------------------------------------

namespace {

constexpr std::string_view kListMagic = "VNDRFLS1";
// Reads of a file list are capped at 1 GiB.
constexpr std::size_t kMaxListBytes = std::size_t{1} << 30;

fs::path list_path(const fs::path& versioning_root, const std::string& ref) {
  return versioning_root / "objects" / "file_lists" / ref;
}

// Uses lstat, so a link counts as present even when its target is missing.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The reserve is only a size estimate; the written bytes do not depend on it. Layout is the folder
// count and folders, then the member count and, per member, path, mode and raw blob id bytes, all
// sealed with kListMagic.
std::string encode_list(const std::vector<std::string>& dirs, std::size_t count,
                        const std::function<const StoredMember&(std::size_t)>& member_at) {
  RecordWriter body;
  std::size_t size = 16;
  for (const std::string& dir : dirs) size += 4 + dir.size();
  for (std::size_t i = 0; i < count; ++i) size += 4 + member_at(i).path.size() + 4 + BlobId{}.size();
  body.out.reserve(size);
  body.number(static_cast<std::uint64_t>(dirs.size()));
  for (const std::string& dir : dirs) body.text(dir);
  body.number(static_cast<std::uint64_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const StoredMember& member = member_at(i);
    body.text(member.path);
    body.number(member.mode);
    body.out.append(reinterpret_cast<const char*>(member.blob.data()), member.blob.size());
  }
  return seal_record(kListMagic, body.out);
}

struct FileList {
  std::vector<std::string> dirs;
  std::vector<StoredMember> members;
};

// Any damage yields nullopt rather than an error.
std::optional<FileList> decode_list(std::string_view bytes) {
  const std::optional<std::string_view> body = open_record(kListMagic, bytes);
  if (!body) return std::nullopt;
  RecordReader in(*body);
  FileList list;
  std::uint64_t dirs = 0, members = 0;
  // Each count is checked against the bytes left before resizing, so a damaged count cannot force
  // a huge allocation.
  if (!in.number(dirs) || dirs > in.left() / 4) return std::nullopt;
  list.dirs.resize(dirs);
  for (std::string& dir : list.dirs)
    if (!in.text(dir) || !plain_member_path(dir)) return std::nullopt;
  // Each member is allowed no fewer than 28 bytes, e.g. with 280 bytes left at most 10 members are
  // accepted.
  if (!in.number(members) || members > in.left() / (4 + 4 + 20)) return std::nullopt;
  list.members.resize(members);
  for (std::size_t i = 0; i < list.members.size(); ++i) {
    StoredMember& member = list.members[i];
    if (!in.text(member.path) || !in.number(member.mode) || member.mode > 0777 ||
        !in.bytes(member.blob.data(), member.blob.size()))
      return std::nullopt;
    // Paths must rise strictly in member order, which refuses both duplicates and unsorted lists.
    if (!plain_member_path(member.path) || (i > 0 && !member_order_less(list.members[i - 1].path, member.path)))
      return std::nullopt;
  }
  // Trailing bytes after the last member make the list damaged.
  if (!in.done()) return std::nullopt;
  return list;
}

// Whether the tree ref is already kept: as a snapshot folder or as a file list.
bool snapshot_recorded(const fs::path& versioning_root, const fs::path& file_trees, const std::string& ref) {
  return present(file_trees / ref) || present(list_path(versioning_root, ref));
}

VersioningError missing_snapshot(const fs::path& target) {
  return VersioningError::invalid_layout(fmt::format("missing file tree snapshot: {}", printable(target.native())));
}

// A link to the stored content, or a private read-only copy of it when the content is linked
// as often as the file system allows.
VResult<void> link_stored(const ContentStore& store, int snapshot_fd, const StoredMember& member) {
  base::Fd parent = TRY(parent_dir(snapshot_fd, member.path));
  const std::string name = name_of(member.path);
  const fs::path object = store.path_of(member.blob);
  // Flag 0 links the stored file itself even if the path were a link. Nothing is copied when this
  // succeeds.
  if (::linkat(AT_FDCWD, object.c_str(), parent.get(), name.c_str(), 0) == 0) return {};
  const int err = errno;
  // The parent folder was opened already, so a missing entry here means the stored content is
  // gone, a layout fault rather than an I/O one.
  if (err == ENOENT)
    return std::unexpected(VersioningError::invalid_layout(
        fmt::format("stored content missing for {}: {}", printable(member.path), printable(object.native()))));
  // Only a full link count leads to the private copy; every other link failure is returned.
  if (err != EMLINK) return std::unexpected(io_error("link", member.path, err));
  base::Fd from(::open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return std::unexpected(io_error("open", object.native(), errno));
  base::Fd to(::openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return std::unexpected(io_error("create", member.path, errno));
  TRYV(copy_file_content(from.get(), to.get(), member.path));
  if (::fchmod(to.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", member.path, errno));
  return {};
}

// Folders are made in list order, which puts each parent before what lies below it. EEXIST is
// accepted.
VResult<void> build_snapshot(const ContentStore& store, const fs::path& temp, const FileList& list) {
  if (::mkdir(temp.c_str(), 0777) != 0) return std::unexpected(io_error("mkdir", temp.native(), errno));
  auto opened = base::open_dir(temp);
  if (!opened) return std::unexpected(VersioningError::io(std::move(opened).error()));
  const base::Fd snapshot_fd = std::move(*opened);
  for (const std::string& dir : list.dirs) {
    if (::mkdirat(snapshot_fd.get(), dir.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(io_error("mkdir", dir, errno));
  }
  // Members are linked on several threads only after every folder exists.
  TRYV(parallel_for(
      list.members.size(), [] { return 0; },
      [&](int&, std::size_t i) { return link_stored(store, snapshot_fd.get(), list.members[i]); }));
  const std::string modes = SnapshotModes::encode(list.members);
  {
    const fs::path file = temp / std::string(kHiddenName);
    base::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(io_error("create", file.native(), errno));
    TRYV(write_all(fd.get(), modes, file.native()));
    if (::fchmod(fd.get(), kStoredMode) != 0) return std::unexpected(io_error("chmod", file.native(), errno));
  }
  // One call makes the links and folders durable; fsync per entry would cost a disk round trip each.
  if (::syncfs(snapshot_fd.get()) != 0) return std::unexpected(io_error("sync", temp.native(), errno));
  return {};
}

}  // namespace

// Above 32 contents, one syncfs of the store's file system replaces per-file fsyncs, e.g. 33 fresh
// contents take the syncfs path.
VResult<void> sync_stored(const ContentStore& store, const std::vector<BlobId>& fresh) {
  if (fresh.empty()) return {};
  constexpr std::size_t kFewContents = 32;
  if (fresh.size() > kFewContents) {
    base::Fd root(::open(store.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(io_error("open", store.root().native(), errno));
    if (::syncfs(root.get()) != 0) return std::unexpected(io_error("sync", store.root().native(), errno));
    return {};
  }
  // Each fresh content is fsynced, then each distinct two-character folder, then the store root
  // and its parent, so both the new names and the files behind them are durable.
  std::set<fs::path> dirs;
  for (const BlobId& blob : fresh) {
    const fs::path object = store.path_of(blob);
    base::Fd fd(::open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(io_error("open", object.native(), errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(io_error("sync", object.native(), errno));
    dirs.insert(object.parent_path());
  }
  for (const fs::path& dir : dirs) TRYV(sync_dir(dir));
  TRYV(sync_dir(store.root()));
  return sync_dir(store.root().parent_path());
}

VResult<void> record_file_list(const fs::path& versioning_root, const fs::path& file_trees, const std::string& ref,
                               const std::vector<std::string>& dirs, std::size_t count,
                               const std::function<const StoredMember&(std::size_t)>& member) {
  // A tree already kept as a snapshot folder or a file list is not written again.
  if (snapshot_recorded(versioning_root, file_trees, ref)) return {};
  const fs::path target = list_path(versioning_root, ref);
  // When the list folder is new, its own entry in the parent is synced at the end as well.
  const bool first = !present(target.parent_path());
  TRYV(ensure_dir(target.parent_path()));
  const fs::path temp = target.parent_path() / next_temp_name(ref);
  auto written = [&]() -> VResult<void> {
    base::Fd fd = TRY(create_temp(temp, ref));
    TRYV(write_all(fd.get(), encode_list(dirs, count, member), temp.native()));
    // The list's bytes are made durable before the rename, so the final name never points at
    // incomplete data.
    if (::fsync(fd.get()) != 0) return std::unexpected(io_error("sync", temp.native(), errno));
    if (int err = fault::inject(fault::Op::rename)) return std::unexpected(io_error("rename", temp.native(), err));
    // Another writer recording the same tree writes the same bytes: replacing theirs is harmless.
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(io_error("rename", temp.native(), errno));
    return {};
  }();
  if (!written) {
    (void)::unlink(temp.c_str());
    return written;
  }
  // Makes the rename itself durable.
  TRYV(sync_dir(target.parent_path()));
  return first ? sync_dir(target.parent_path().parent_path()) : VResult<void>{};
}

// An existing snapshot is returned as it stands. Otherwise it is built from the file list, and a
// missing list is reported as a missing snapshot.
VResult<fs::path> materialize_snapshot(const fs::path& versioning_root, const fs::path& file_trees, const std::string& ref) {
  const fs::path target = file_trees / ref;
  if (present(target)) return target;
  const fs::path list_file = list_path(versioning_root, ref);
  auto bytes = base::read_file(list_file, kMaxListBytes);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::unexpected(missing_snapshot(target));
    return std::unexpected(VersioningError::io(std::move(bytes).error()));
  }
  const std::optional<FileList> list = decode_list(*bytes);
  if (!list)
    return std::unexpected(
        VersioningError::invalid_layout(fmt::format("damaged file list: {}", printable(list_file.native()))));
  const ContentStore store(versioning_root);
  // The snapshot is built under a temp name in file_trees and renamed into place whole, so a
  // half-built one never carries the reference's name.
  const fs::path temp = file_trees / next_temp_name(ref);
  if (auto built = build_snapshot(store, temp, *list); !built) {
    (void)base::remove_tree(temp);
    return std::unexpected(std::move(built).error());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    (void)base::remove_tree(temp);
    // Another reader built the same snapshot first; theirs is as good as ours.
    if (err == EEXIST || err == ENOTEMPTY) return target;
    return std::unexpected(io_error("rename", temp.native(), err));
  }
  // Makes the new snapshot's name durable in file_trees.
  TRYV(sync_dir(file_trees));
  return target;
}

}  // namespace vandrels::versioning::detail
