/*
 * Stores and reloads a per-source cache of file stats and blob ids as one sealed binary record.
 * serialise and parse must write and read the fields in exactly the same order; parse also bounds
 * every count against the bytes left and rejects bad paths and any order out of member order. A
 * process-wide Remembered slot keeps the last parsed cache, keyed by the cache file's device,
 * inode, size and times, so a reload skips parsing while the file is unchanged.
 * StatCacheWriter::begin must be called before the scan looks at any file, because it takes the
 * scan's starting tick from its new temporary file; commit then renames that file into place.
 */
#include "stat_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <mutex>

#include "fsutil.hpp"
#include "record_codec.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::versioning::detail {

namespace fs = std::filesystem;

namespace {

// Every content a cache of this version names is in the content store (a file's content is
// stored before any cache names it); caches of the first version, written beside snapshots of
// copies, could name contents that are not, and are ignored.
constexpr std::string_view kMagic = "VNDRSTC2";
// The largest cache file load_stat_cache will read; if reading fails, there is no cache.
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 30;
// File times on a file system other than the cache's may tick more coarsely than the cache's
// own clock shows; two seconds covers the coarsest in use.
constexpr std::int64_t kForeignClockMarginNs = 2'000'000'000;

// Example: {tv_sec 3, tv_nsec 500} gives 3'000'000'500.
std::int64_t ns_of(const timespec& ts) { return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }

// The file a parsed cache came from, as a stat tells it apart from any other.
struct CacheFileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const CacheFileIdentity&, const CacheFileIdentity&) = default;
};

// stat follows links; anything that is not a regular file, or cannot be stat'ed, gives none.
std::optional<CacheFileIdentity> identity_of_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return CacheFileIdentity{path.native(), st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

// The last cache this process wrote or read, with the file it is.
class Remembered {
 public:
  // A hit needs the whole identity to match, path included; any change to the file is a miss.
  std::shared_ptr<const StatCache> find(const CacheFileIdentity& file) {
    std::lock_guard lock(mutex_);
    return file_ && *file_ == file ? cache_ : nullptr;
  }
  void keep(CacheFileIdentity file, std::shared_ptr<const StatCache> cache) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    cache_ = std::move(cache);
  }
  void forget() {
    std::lock_guard lock(mutex_);
    file_.reset();
    cache_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<CacheFileIdentity> file_;
  std::shared_ptr<const StatCache> cache_;
};

Remembered& remembered() {
  static Remembered instance;
  return instance;
}

}  // namespace

// Example: "a/b" passes, while "a//b", "/a" and "a/" fail, because each produces an empty part;
// "a/" ends with start at 2 and the empty substr(2).
bool plain_member_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." || part == kHiddenName) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

std::optional<StatCache> parse(std::string_view body) {
  RecordReader in(body);
  StatCache cache;
  std::uint64_t dirs = 0, files = 0;
  if (!in.number(cache.started_ns) || !in.text(cache.source) || !in.text(cache.tree_ref) || !in.number(dirs)) return std::nullopt;
  // Each folder takes at least its 4-byte length prefix, so a forged count cannot force a huge
  // resize.
  if (dirs > in.left() / 4) return std::nullopt;
  cache.dirs.resize(dirs);
  for (auto& dir : cache.dirs)
    if (!in.text(dir) || !plain_member_path(dir)) return std::nullopt;
  // A length prefix, five 8-byte numbers, a 4-byte mode and the blob: 68 bytes at least, so 680
  // bytes left allow at most 10 files.
  constexpr std::size_t kFileBytes = 4 + 8 * 5 + 4 + 20;
  if (!in.number(files) || files > in.left() / kFileBytes) return std::nullopt;
  cache.files.resize(files);
  for (std::size_t i = 0; i < cache.files.size(); ++i) {
    CachedFile& file = cache.files[i];
    std::uint64_t device = 0, inode = 0;
    if (!in.text(file.path) || !in.number(device) || !in.number(inode) || !in.number(file.identity.size) ||
        !in.number(file.identity.mtime_ns) || !in.number(file.identity.ctime_ns) || !in.number(file.mode) ||
        !in.bytes(file.blob.data(), file.blob.size()))
      return std::nullopt;
    file.identity.device = static_cast<dev_t>(device);
    file.identity.inode = static_cast<ino_t>(inode);
    // Strictly in member order, so every path is there once.
    if (!plain_member_path(file.path) || (i > 0 && !member_order_less(cache.files[i - 1].path, file.path))) return std::nullopt;
  }
  // Trailing bytes make the whole record unreadable.
  if (!in.done()) return std::nullopt;
  // Built only after files is final, because the index keys are views into the paths.
  cache.build_index();
  return cache;
}

std::string serialise(const StatCache& cache) {
  RecordWriter body;
  // The size is only a reservation estimate; it does not have to be exact.
  std::size_t size = 64 + cache.source.size() + cache.tree_ref.size();
  for (const auto& dir : cache.dirs) size += 4 + dir.size();
  for (const CachedFile& file : cache.files) size += 4 + file.path.size() + 8 * 5 + 4 + file.blob.size();
  body.out.reserve(size);
  body.number(cache.started_ns);
  body.text(cache.source);
  body.text(cache.tree_ref);
  body.number(static_cast<std::uint64_t>(cache.dirs.size()));
  for (const auto& dir : cache.dirs) body.text(dir);
  body.number(static_cast<std::uint64_t>(cache.files.size()));
  for (const CachedFile& file : cache.files) {
    body.text(file.path);
    body.number(static_cast<std::uint64_t>(file.identity.device));
    body.number(static_cast<std::uint64_t>(file.identity.inode));
    body.number(file.identity.size);
    body.number(file.identity.mtime_ns);
    body.number(file.identity.ctime_ns);
    body.number(file.mode);
    body.out.append(reinterpret_cast<const char*>(file.blob.data()), file.blob.size());
  }
  return seal_record(kMagic, body.out);
}

}  // namespace

void StatCache::build_index() {
  index.clear();
  index.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) index.emplace(files[i].path, i);
}

// Racy check example: with started_ns 1000, mtime 999 and ctime 1000, max is 1000 >= 1000, so the
// file must be read again.
const CachedFile* StatCache::trusted(const std::string& path, const FileIdentity& now) const {
  const auto found = index.find(path);
  if (found == index.end()) return nullptr;
  const CachedFile& file = files[found->second];
  if (!(file.identity == now)) return nullptr;
  if (std::max(file.identity.mtime_ns, file.identity.ctime_ns) >= started_ns) return nullptr;
  return &file;
}

fs::path stat_cache_path(const fs::path& versioning_root) { return versioning_root / "stat_cache"; }

std::shared_ptr<const StatCache> load_stat_cache(const fs::path& versioning_root, const fs::path& source) {
  const fs::path path = stat_cache_path(versioning_root);
  // The identity is taken before reading, so a file replaced mid-read is not remembered under the
  // new file's identity.
  std::optional<CacheFileIdentity> file = identity_of_file(path);
  if (!file) return nullptr;
  std::shared_ptr<const StatCache> cache = remembered().find(*file);
  if (!cache) {
    auto bytes = base::read_file(path, kMaxCacheBytes);
    if (!bytes) return nullptr;
    const std::optional<std::string_view> body = open_record(kMagic, *bytes);
    if (!body) return nullptr;
    std::optional<StatCache> parsed = parse(*body);
    if (!parsed) return nullptr;
    cache = std::make_shared<const StatCache>(std::move(*parsed));
    // Kept only when the file is still the one that was read.
    if (identity_of_file(path) == file) remembered().keep(std::move(*file), cache);
  }
  // Checked after the cache is remembered, so a cache made for another source stays remembered but
  // is not returned.
  if (cache->source != source.native()) return nullptr;
  return cache;
}

void forget_remembered_stat_cache() { remembered().forget(); }

void drop_stat_cache(const fs::path& versioning_root) {
  // The remembered cache is forgotten first, so it cannot outlive the file; unlink errors,
  // including a missing file, are ignored.
  forget_remembered_stat_cache();
  (void)::unlink(stat_cache_path(versioning_root).c_str());
}

VResult<StatCacheWriter> StatCacheWriter::begin(const fs::path& versioning_root, const fs::path& source) {
  static std::atomic<std::uint64_t> sequence{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  StatCacheWriter writer;
  writer.target_ = stat_cache_path(versioning_root);
  // The name the store's sweep knows: ".<name>.<pid>-<n>-<t>.tmp".
  writer.temp_ = versioning_root / fmt::format(".stat_cache.{}-{}-{}.tmp", ::getpid(), sequence.fetch_add(1), now.tv_nsec);
  if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("create", writer.temp_.native(), err));
  writer.fd_ = base::Fd(::open(writer.temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!writer.fd_) return std::unexpected(io_error("create", writer.temp_.native(), errno));
  struct stat made {}, root {};
  if (::fstat(writer.fd_.get(), &made) != 0) return std::unexpected(io_error("stat", writer.temp_.native(), errno));
  // The newer file's own times are the file system's clock at creation; the smaller of the two is
  // used.
  writer.started_ns_ = std::min(ns_of(made.st_mtim), ns_of(made.st_ctim));
  // Example: a tick of 10'000'000'000 becomes 8'000'000'000 when the source is on another device
  // or cannot be stat'ed.
  if (::stat(source.c_str(), &root) != 0 || root.st_dev != made.st_dev) writer.started_ns_ -= kForeignClockMarginNs;
  return writer;
}

StatCacheWriter::~StatCacheWriter() {
  // fd_ is still set only while the temporary has not been renamed, including commit's early
  // success, so this unlink removes it.
  if (fd_) (void)::unlink(temp_.c_str());
}

VResult<void> StatCacheWriter::commit(StatCache cache) {
  const std::string bytes = serialise(cache);
  if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("write", temp_.native(), err));
  TRYV(write_all(fd_.get(), bytes, temp_.native()));
  if (int err = fault::inject(fault::Op::rename)) return std::unexpected(io_error("rename", temp_.native(), err));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    // Something else stands where the cache goes: the checkpoint does without one.
    if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) return {};
    return std::unexpected(io_error("rename", temp_.native(), errno));
  }
  // Cleared after the rename, so the destructor does not unlink the temporary's path.
  fd_.reset();
  if (std::optional<CacheFileIdentity> file = identity_of_file(target_)) {
    // Rebuilt because a copied StatCache's views still point into the strings it was copied from.
    cache.build_index();
    remembered().keep(std::move(*file), std::make_shared<const StatCache>(std::move(cache)));
  }
  return {};
}

}  // namespace vandrels::versioning::detail
