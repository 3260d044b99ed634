/*
 * Carries out the managed writeback described in the header. Each system call goes through a
 * wrapper that checks the fault seam first, so a test can fail any step. open_parent walks from
 * the source root one folder at a time and never follows a link, and replace_file stages content
 * under an exclusive name, then renames it into place. Batch records the original of each target
 * before its first write and restores them newest first on failure. write_all_and_finish orders it
 * all: precheck, token folder, lock file, done check, then admission and commit for each file,
 * then the done marker; the lock file is removed on every return.
 */
#include "vandrels/writeback/writeback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <unordered_map>
#include <utility>

#include "staging.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/path_rules.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::writeback {

namespace fs = std::filesystem;
namespace fault = base::fault;
namespace rpe = contracts::review_packet_error;
using fault::Op;

namespace detail {

// Example: "notes.md", pid 0x1a2b, attempt 3 gives ".notes.md.1a2b-3.vandrels-apply-tmp". The kept
// 160 bytes plus the dot, hex pid, attempt number and suffix stay well under the usual 255-byte
// entry limit.
std::string staged_file_name(std::string_view file_name, unsigned attempt) {
  constexpr std::size_t kKeptNameBytes = 160;
  return fmt::format(".{}.{:x}-{}.vandrels-apply-tmp", file_name.substr(0, kKeptNameBytes),
                     static_cast<unsigned>(::getpid()), attempt);
}

// The loop runs while start <= size, so the part after a trailing "/" is reached and dropped as
// empty. "./a//b" splits as ".", "a", "", "b" and keeps {"a", "b"}. Callers validate first and
// then take back().
std::vector<std::string> path_components(std::string_view rel_path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel_path.size()) {
    std::size_t end = rel_path.find('/', start);
    if (end == std::string_view::npos) end = rel_path.size();
    std::string_view part = rel_path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace detail

namespace {

// token_dir_path appends these levels in order under the workspace root.
constexpr std::string_view kTokenDirLevels[] = {".vandrels", "versioning", "writeback_tokens"};
// Originals are held in memory for the rollback; a file larger than this is not one a review
// packet replaces whole, and refusing it is better than exhausting memory.
constexpr std::size_t kMaxOriginalBytes = std::size_t{1} << 30;
// Set-user-id and set-group-id do not carry over to new content, as a plain write clears them.
constexpr mode_t kKeptModeBits = 01777;

// failure turns a step name and an errno into a Store error whose message base::IoError builds;
// failure_text carries a message that is already written.
ReviewPacketError refused() { return rpe::WritebackRefused{}; }

ReviewPacketError failure(std::string_view step, int err) {
  return rpe::Store{contracts::StoreError{base::IoError::from_errno(std::string(step), err).message}};
}

ReviewPacketError failure_text(std::string message) { return rpe::Store{contracts::StoreError{std::move(message)}}; }

// ---- system calls behind the fault seam ---------------------------------------------------------

int make_dir_at(int dirfd, const std::string& name) {
  // A nonzero value from fault::inject is returned as the error and the real call is skipped;
  // every wrapper below follows this pattern.
  if (int err = fault::inject(Op::mkdir)) return err;
  return ::mkdirat(dirfd, name.c_str(), 0777) == 0 ? 0 : errno;
}

int remove_at(int dirfd, const std::string& name) {
  if (int err = fault::inject(Op::remove)) return err;
  return ::unlinkat(dirfd, name.c_str(), 0) == 0 ? 0 : errno;
}

int rename_at(int dirfd, const std::string& from, const std::string& to) {
  if (int err = fault::inject(Op::rename)) return err;
  return ::renameat(dirfd, from.c_str(), dirfd, to.c_str()) == 0 ? 0 : errno;
}

// An empty marker file, created exclusively; answers 0 or the errno.
int create_marker(const fs::path& path) {
  if (int err = fault::inject(Op::write)) return err;
  // O_CREAT|O_EXCL fails with EEXIST when anything is already at the path, a link included, which
  // is how a second lock or done marker is detected.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  return ::close(fd) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  if (int err = fault::inject(Op::write)) return err;
  // The loop covers short writes and retries on EINTR; the fault seam is checked once, before any
  // byte is written.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool is_symlink_at(int dirfd, const std::string& name) {
  struct stat st {};
  // A missing entry or a failed stat counts as not a link.
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// ---- folders ----------------------------------------------------------------------------------

struct WalkFailure {
  // refused: the walk met a symbolic link; otherwise err holds the errno.
  bool refused = false;  // a link on the way
  int err = 0;
};

// The folder that holds the file named by parts (all parts but the last), reached from root_fd
// one component at a time without following a link; missing folders are made when create is
// set (0777 before the umask). Without create, a missing folder answers an invalid Fd.
std::expected<base::Fd, WalkFailure> open_parent(int root_fd, const std::vector<std::string>& parts, bool create) {
  // The root is reopened as an O_PATH handle, so current can be replaced step by step without
  // closing the caller's root_fd.
  int raw = ::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(WalkFailure{false, errno});
  base::Fd current(raw);
  // The walk stops before the last part, which names the file itself.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool made = false;
    while (true) {
      raw = ::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (raw >= 0) break;
      int err = errno;
      // With O_NOFOLLOW a link in the way fails with ENOTDIR or ELOOP; the extra check tells a
      // link apart from a plain file or a deeper error.
      if ((err == ENOTDIR || err == ELOOP) && is_symlink_at(current.get(), part)) return std::unexpected(WalkFailure{true, err});
      // made stops the loop: if the folder just created still cannot be opened, the walk fails
      // instead of trying forever.
      if (err != ENOENT || made) return std::unexpected(WalkFailure{false, err});
      if (!create) return base::Fd();
      // EEXIST is accepted because the folder may have appeared since the failed open; the loop
      // then opens it again.
      if (int mk = make_dir_at(current.get(), part); mk != 0 && mk != EEXIST) return std::unexpected(WalkFailure{false, mk});
      made = true;
    }
    current = base::Fd(raw);
  }
  return current;
}

// ---- staging ----------------------------------------------------------------------------------

struct StepFailure {
  const char* step;
  int err;
};

// Stages bytes in parent under a fresh name and renames it over name. mode, when given, is set
// on the new file exactly; otherwise it gets 0666 less the umask, like any new file.
std::expected<void, StepFailure> replace_file(int parent, const std::string& name, std::string_view bytes,
                                              std::optional<mode_t> mode) {
  constexpr const char* kStage = "stage canonical write";
  std::string staged;
  base::Fd out;
  for (unsigned attempt = 0; attempt < detail::kStageAttempts && !out; ++attempt) {
    staged = detail::staged_file_name(name, attempt);
    // With a mode the file starts at 0600 and fchmod later sets the exact bits, which the umask
    // does not affect. A new file gets 0666 less the umask.
    int fd = ::openat(parent, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd >= 0) out.reset(fd);
    else if (errno != EEXIST) return std::unexpected(StepFailure{kStage, errno});
  }
  // All 64 names were taken.
  if (!out) return std::unexpected(StepFailure{kStage, EEXIST});
  int err = write_all(out.get(), bytes);
  if (err == 0 && mode && ::fchmod(out.get(), *mode) != 0) err = errno;
  // release() hands the descriptor over to close, so the Fd will not close it again; an error from
  // close still fails the step.
  if (err == 0 && ::close(out.release()) != 0) err = errno;
  if (err != 0) {
    // Closes the descriptor if write or fchmod failed, before the staged file is removed.
    out.reset();
    (void)remove_at(parent, staged);
    return std::unexpected(StepFailure{kStage, err});
  }
  // rename inside one folder replaces the target in a single step; on failure the staged file is
  // removed so none is left behind.
  if (int moved = rename_at(parent, staged, name); moved != 0) {
    (void)remove_at(parent, staged);
    return std::unexpected(StepFailure{"commit canonical write", moved});
  }
  return {};
}

// ---- one batch --------------------------------------------------------------------------------

struct Original {
  // parts lets rollback reopen the parent folder; when existed is false, the target was absent
  // before the batch.
  std::vector<std::string> parts;
  bool existed = false;
  std::string content;
  mode_t mode = 0;
};

// A batch opens the root lazily once and keeps one Original per distinct target, in the order each
// was first touched.
class Batch {
 public:
  Batch(const fs::path& source_root) : source_root_(source_root) {}

  // Every refusal a batch can meet among its paths, found before anything is created: the path
  // rule, and a link among the folders that exist already or at the target.
  WritebackResult<void> precheck(const std::vector<CanonicalFileWrite>& writes) {
    for (const auto& w : writes) TRYV(validate_workspace_rel_path(w.rel_path.text()));
    // A root that cannot be opened is not a refusal; commit reports it, using the cached errno.
    if (!open_root()) return {};  // reported by the write itself
    for (const auto& w : writes) {
      const std::vector<std::string> parts = detail::path_components(w.rel_path.text());
      // Without create, missing folders are fine: a folder that does not exist yet cannot be a
      // link.
      auto parent = open_parent(root_.get(), parts, false);
      if (!parent) {
        if (parent.error().refused) return std::unexpected(refused());
        continue;
      }
      // An invalid Fd means the folder is missing, so the target cannot exist either.
      if (parent->valid() && is_symlink_at(parent->get(), parts.back())) return std::unexpected(refused());
    }
    return {};
  }

  WritebackResult<void> commit(const CanonicalFileWrite& write) {
    TRYV(validate_workspace_rel_path(write.rel_path.text()));
    if (!open_root()) return std::unexpected(failure("canonicalize source root", root_error_));
    std::vector<std::string> parts = detail::path_components(write.rel_path.text());
    auto parent = open_parent(root_.get(), parts, true);
    if (!parent) {
      if (parent.error().refused) return std::unexpected(refused());
      return std::unexpected(failure("create canonical write parent", parent.error().err));
    }
    const std::string name = parts.back();
    if (is_symlink_at(parent->get(), name)) return std::unexpected(refused());
    // The original is recorded before the replace, so a rollback can restore it even if this very
    // replace fails.
    const Original* original = TRY(remember(parent->get(), std::move(parts)));
    std::optional<mode_t> mode;
    // An existing file keeps its masked permission bits; a new file takes the default mode.
    if (original->existed) mode = original->mode;
    if (auto replaced = replace_file(parent->get(), name, write.bytes, mode); !replaced)
      return std::unexpected(failure(replaced.error().step, replaced.error().err));
    return {};
  }

  // Puts every file the batch touched back as it was before the batch, latest first. Nothing
  // here can fail the batch further; a file that cannot be put back is left as it is.
  void rollback() {
    // Without a root no file was written.
    if (!root_.valid()) return;
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      const Original& original = originals_.at(*it);
      // A file that existed reopens its folders with create set, so it can be restored; for a new
      // file a missing folder means nothing to remove.
      auto parent = open_parent(root_.get(), original.parts, original.existed);
      if (!parent || !parent->valid()) continue;
      const std::string& name = original.parts.back();
      if (original.existed) {
        (void)replace_file(parent->get(), name, original.content, original.mode);
        continue;
      }
      struct stat st {};
      // Only a non-folder is removed, since the batch wrote files; a folder now at that name is
      // left alone.
      if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        (void)remove_at(parent->get(), name);
    }
  }

 private:
  bool open_root() {
    if (root_.valid()) return true;
    // The first errno is cached, so every later call fails the same way without trying again.
    if (root_error_ != 0) return false;
    int raw = ::open(source_root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) {
      root_error_ = errno;
      return false;
    }
    root_.reset(raw);
    return true;
  }

  // The content a target had before the batch first wrote it; later writes to the same file
  // keep the first record. "./x" and "x" are one file.
  WritebackResult<const Original*> remember(int parent, std::vector<std::string> parts) {
    std::string key;
    // The key joins the components with "/", so "./x" and "x", or "a//b" and "a/b", share one
    // record.
    for (const auto& part : parts) key += (key.empty() ? "" : "/") + part;
    if (auto found = originals_.find(key); found != originals_.end()) return &found->second;
    constexpr const char* kRead = "read canonical file before writeback";
    Original original;
    const std::string& name = parts.back();
    int err = fault::inject(Op::read);
    // O_NONBLOCK keeps the open of a FIFO from hanging, and fstat then rejects it as not regular.
    // O_NOFOLLOW turns a link into ELOOP.
    int raw = err ? -1 : ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0 && err == 0) err = errno;
    if (raw >= 0) {
      base::Fd fd(raw);
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure(kRead, errno));
      if (S_ISDIR(st.st_mode)) return std::unexpected(failure(kRead, EISDIR));
      if (!S_ISREG(st.st_mode)) return std::unexpected(failure_text(fmt::format("{}: not a regular file", kRead)));
      auto content = base::read_fd(fd.get(), kMaxOriginalBytes, name);
      // A read error without a code is reported as EIO.
      if (!content) return std::unexpected(failure(kRead, content.error().code ? content.error().code : EIO));
      original.existed = true;
      original.content = std::move(*content);
      // Masking with 01777 keeps the sticky and permission bits and drops set-user-id and
      // set-group-id.
      original.mode = st.st_mode & kKeptModeBits;
    } else if (err == ELOOP) {
      return std::unexpected(refused());  // a link appeared since the look at the target
    } else if (err != ENOENT) {
      // Only a file that is not there may be recorded as absent: the rollback would remove
      // whatever the batch put in place of one it could not read.
      return std::unexpected(failure(kRead, err));
    }
    original.parts = std::move(parts);
    order_.push_back(key);
    return &originals_.emplace(std::move(key), std::move(original)).first->second;
  }

  // A reference: the Batch must not outlive the path it was built from.
  const fs::path& source_root_;
  base::Fd root_;
  int root_error_ = 0;
  std::unordered_map<std::string, Original> originals_;
  std::vector<std::string> order_;
};

// ---- the token --------------------------------------------------------------------------------

class TokenLock {
 public:
  explicit TokenLock(fs::path path) : path_(std::move(path)) {}
  // Moving empties the source's path, so only one object removes the lock file.
  TokenLock(TokenLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TokenLock(const TokenLock&) = delete;
  TokenLock& operator=(const TokenLock&) = delete;
  TokenLock& operator=(TokenLock&&) = delete;
  ~TokenLock() {
    // The lock file is removed on every exit of the scope that holds the lock, success or failure;
    // an error here is ignored.
    if (!path_.empty()) (void)remove_at(AT_FDCWD, path_.native());
  }

 private:
  fs::path path_;
};

WritebackResult<TokenLock> acquire_token_lock(const fs::path& dir, const std::string& key) {
  fs::path path = dir / (key + ".lock");
  if (int err = create_marker(path); err != 0) {
    // EEXIST means a batch of this token holds the lock now, so this batch is refused rather than
    // queued.
    if (err == EEXIST) return std::unexpected(refused());
    return std::unexpected(failure("create writeback token lock", err));
  }
  return TokenLock(std::move(path));
}

bool token_finished(const fs::path& done) {
  struct stat st {};
  // stat follows links; any entry at the path marks the token finished.
  return ::stat(done.c_str(), &st) == 0;
}

}  // namespace

// ---- public -------------------------------------------------------------------------------------

WritebackResult<void> validate_workspace_rel_path(std::string_view rel_path) {
  if (!base::check_relative_path(rel_path, {.require_name = true, .bounded = true})) return std::unexpected(refused());
  return {};
}

// Example: packet "p", checkpoint "c" and token "t" join as "p:c:t", which is 10 hex characters
// and kept. A joined text over 48 bytes passes 96 hex characters, and the key becomes 16 + 1 + 32
// = 49 characters.
std::string token_key(const ApplyToken& token) {
  const std::string joined = token.packet_id + ":" + token.checkpoint_id + ":" + token.token;
  std::string hex = base::to_hex(base::as_bytes(joined));
  if (hex.size() <= 96) return hex;
  return fmt::format("{:016x}-{}", base::fnv1a64(std::string_view(joined)), std::string_view(hex).substr(0, 32));
}

ManagedWorkspaceWriteback::ManagedWorkspaceWriteback(fs::path source_root) : source_root_(std::move(source_root)) {
  // "/" is its own parent and a bare relative name has an empty parent; in both cases there is no
  // workspace root, and token_dir fails.
  fs::path parent = source_root_.parent_path();
  if (!parent.empty() && parent != source_root_) workspace_root_ = std::move(parent);
}

ManagedWorkspaceWriteback::ManagedWorkspaceWriteback(fs::path source_root, fs::path workspace_root)
    : source_root_(std::move(source_root)), workspace_root_(std::move(workspace_root)) {}

// Example: workspace root "/w" gives "/w/.vandrels/versioning/writeback_tokens".
fs::path ManagedWorkspaceWriteback::token_dir_path() const {
  if (!workspace_root_) return {};
  fs::path dir = *workspace_root_;
  for (std::string_view level : kTokenDirLevels) dir /= level;
  return dir;
}

WritebackResult<fs::path> ManagedWorkspaceWriteback::token_dir() const {
  if (!workspace_root_) return std::unexpected(failure_text("source root has no workspace parent"));
  const fs::path dir = token_dir_path();
  struct stat st {};
  // If the folder already exists, nothing is made; stat follows links, so a link to a folder also
  // counts.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  fs::path level;
  // Each prefix is made if missing, and "/" is skipped. A non-folder at a prefix is reported as
  // ENOTDIR; an EEXIST that turns out to be a folder is accepted.
  for (const auto& part : dir) {
    level /= part;
    if (part.empty() || part == "/" || (::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) continue;
    int err = make_dir_at(AT_FDCWD, level.native());
    if (err == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err != 0) return std::unexpected(failure("create writeback token dir", err == EEXIST ? ENOTDIR : err));
  }
  return dir;
}

WritebackResult<void> ManagedWorkspaceWriteback::write(const ApplyToken& token, const CanonicalWriteRequest& request) {
  if (base::is_blank(token.token)) return std::unexpected(refused());
  TRYV(validate_workspace_rel_path(request.rel_path.text()));
  const fs::path dir = TRY(token_dir());
  // No lock is checked here; write_all_and_finish calls this for each file while it holds the
  // lock, so a finish from elsewhere is still seen mid-batch.
  if (token_finished(dir / (token_key(token) + ".done"))) return std::unexpected(refused());
  return {};
}

WritebackResult<void> ManagedWorkspaceWriteback::finish(const ApplyToken& token) {
  if (base::is_blank(token.token)) return std::unexpected(refused());
  const fs::path dir = TRY(token_dir());
  // The done marker is created exclusively, so a second finish of the same token is refused.
  if (int err = create_marker(dir / (token_key(token) + ".done")); err != 0) {
    if (err == EEXIST) return std::unexpected(refused());
    return std::unexpected(failure("record writeback token completion", err));
  }
  return {};
}

WritebackResult<std::vector<fs::path>> ManagedWorkspaceWriteback::write_all_and_finish(
    const ApplyToken& token, const std::vector<CanonicalFileWrite>& writes) {
  // These refusals come before anything on disk is touched.
  if (base::is_blank(token.token) || writes.empty()) return std::unexpected(refused());
  Batch batch(source_root_);
  // precheck runs before the token folder is made, so a refused path creates nothing at all.
  TRYV(batch.precheck(writes));
  const fs::path dir = TRY(token_dir());
  const std::string key = token_key(token);
  TokenLock lock = TRY(acquire_token_lock(dir, key));
  // Checked after the lock is taken, so a batch that finished just before cannot run again.
  if (token_finished(dir / (key + ".done"))) return std::unexpected(refused());

  std::vector<fs::path> written;
  written.reserve(writes.size());
  // Rolls back every file recorded so far, including one whose replace failed midway.
  auto fail = [&](ReviewPacketError error) -> WritebackResult<std::vector<fs::path>> {
    batch.rollback();
    return std::unexpected(std::move(error));
  };
  for (const CanonicalFileWrite& w : writes) {
    if (auto admitted = write(token, CanonicalWriteRequest{w.rel_path, w.bytes.size()}); !admitted)
      return fail(std::move(admitted).error());
    if (auto committed = batch.commit(w); !committed) return fail(std::move(committed).error());
    // The answer uses the path text as given, so "./x" is answered as source_root/./x.
    written.push_back(source_root_ / w.rel_path.text());
  }
  // A failed or refused finish leaves no done marker of this batch, so every file is restored.
  if (auto finished = finish(token); !finished) return fail(std::move(finished).error());
  return written;
}

}  // namespace vandrels::writeback
