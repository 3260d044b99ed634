/*
 * Compares the snapshot folders of two checkpoints and answers each path whose content differs,
 * with a bounded text preview of each side. Both manifests are read and their refs checked before
 * either snapshot folder is looked up. The relative file paths of both folders are merged into one
 * sorted list without duplicates. Each path is then opened beneath its root without following
 * links, sized, compared chunk by chunk when sizes match, and previewed when different. Results
 * land in one slot per path, so the answer keeps member order even though paths are compared in
 * parallel.
 */
#include "vandrels/versioning/diff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "fsutil.hpp"
#include "parallel.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;
using detail::printable;

namespace {

// Each CompareBuffers holds two chunks of this size, one per side, so 128 KiB per set of buffers.
constexpr std::size_t kCompareChunk = 64 * 1024;

VersioningError io_error(std::string_view step, const fs::path& path, int err) {
  return VersioningError::io(base::IoError::from_errno(fmt::format("{} {}", step, printable(path.native())), err));
}

// One side of a compared path. The file stays open from the look until its bytes are read, so
// the size, the comparison and the preview all describe one file.
struct DiffSide {
  // Stays false, with size 0 and no descriptor, for a path that is absent or not a regular file on
  // this side.
  bool exists = false;
  std::uint64_t size = 0;
  base::Fd fd;
};

// Links are not followed, not even on the way: a snapshot holds none, and one planted there must
// not show a file from elsewhere. Whatever is not a regular file counts as absent.
VResult<DiffSide> read_diff_side(int root_fd, const fs::path& root, const std::string& rel) {
  // O_NONBLOCK keeps the open from waiting on a FIFO planted in the tree; the fstat below then
  // rejects it as not regular.
  auto opened = detail::open_beneath(root_fd, rel, O_RDONLY | O_NONBLOCK);
  if (!opened) {
    int err = opened.error().code;
    // ELOOP comes from meeting a link, EXDEV from a path that would leave the root; both count as
    // absent, like a missing file.
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV) return DiffSide{};
    return std::unexpected(std::move(opened).error());
  }
  struct stat st {};
  // fstat on the open descriptor, so the type and size checked here belong to the file later read.
  if (::fstat(opened->get(), &st) != 0) return std::unexpected(io_error("stat", root / rel, errno));
  if (!S_ISREG(st.st_mode)) return DiffSide{};
  return DiffSide{true, static_cast<std::uint64_t>(st.st_size), std::move(*opened)};
}

// Fills buffer from offset as far as the file goes; answers the bytes read.
VResult<std::size_t> fill(int fd, char* buffer, std::size_t size, off_t offset, const fs::path& path) {
  std::size_t have = 0;
  while (have < size) {
    // pread takes its own offset and leaves the file position alone, so the same descriptor can be
    // compared and then previewed from 0.
    ssize_t n = ::pread(fd, buffer + have, size - have, offset + static_cast<off_t>(have));
    // End of file: a 100000-byte file gives 65536, then 34464, then 0.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("read", path, errno));
    }
    have += static_cast<std::size_t>(n);
  }
  return have;
}

struct CompareBuffers {
  std::vector<char> a = std::vector<char>(kCompareChunk);
  std::vector<char> b = std::vector<char>(kCompareChunk);
};

VResult<bool> files_equal_by_chunks(const DiffSide& a, const DiffSide& b, CompareBuffers& buffers,
                                    const fs::path& a_path, const fs::path& b_path) {
  off_t offset = 0;
  while (true) {
    std::size_t got_a = TRY(fill(a.fd.get(), buffers.a.data(), kCompareChunk, offset, a_path));
    std::size_t got_b = TRY(fill(b.fd.get(), buffers.b.data(), kCompareChunk, offset, b_path));
    // Different counts at the same offset mean one file ended before the other.
    if (got_a != got_b) return false;
    // Both ended at the same offset with all earlier chunks equal.
    if (got_a == 0) return true;
    if (std::memcmp(buffers.a.data(), buffers.b.data(), got_a) != 0) return false;
    offset += static_cast<off_t>(got_a);
  }
}

VResult<std::string> read_diff_side_bytes(const DiffSide& side, const fs::path& path) {
  // An absent or empty side previews as an empty string without any read.
  if (!side.exists || side.size == 0) return std::string();
  std::string bytes(kDiffPreviewBytes, '\0');
  std::size_t got = TRY(fill(side.fd.get(), bytes.data(), bytes.size(), 0, path));
  bytes.resize(got);
  return bytes;
}

VResult<std::string> path_to_diff_rel_path(const std::string& rel) {
  // Only paths that will be shown are checked, so an unchanged path that fails these rules never
  // fails a diff.
  if (!base::is_valid_utf8(rel)) return std::unexpected(VersioningError::invalid_layout("workspace path is not utf-8"));
  if (!base::check_relative_path(rel, kDiffPathRules))
    return std::unexpected(
        VersioningError::invalid_layout(fmt::format("invalid workspace-relative path in file tree: {}", rel)));
  return rel;
}

VResult<fs::path> snapshot_dir(const VersioningStore& store, const CheckpointManifest& manifest) {
  fs::path dir = TRY(store.file_tree_snapshot(manifest.file_tree_ref));
  struct stat st {};
  // stat follows links, so a link to a folder passes as a folder.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(
        VersioningError::invalid_layout(fmt::format("missing file tree snapshot: {}", printable(dir.native()))));
  return dir;
}

}  // namespace

std::string bounded_lossy_text_preview(std::string_view bytes) {
  // Bytes past kDiffPreviewBytes are dropped before utf8_lossy turns invalid sequences into text.
  return base::utf8_lossy(bytes.substr(0, std::min(bytes.size(), kDiffPreviewBytes)));
}

VResult<CheckpointDiff> VersioningStore::diff_checkpoints(const CheckpointId& from_checkpoint_id,
                                                          const CheckpointId& to_checkpoint_id) const {
  const CheckpointManifest from = TRY(read_checkpoint_manifest(from_checkpoint_id));
  const CheckpointManifest to = TRY(read_checkpoint_manifest(to_checkpoint_id));
  TRYV(validate_file_tree_ref(from.file_tree_ref));
  TRYV(validate_file_tree_ref(to.file_tree_ref));
  const fs::path from_dir = TRY(snapshot_dir(*this, from));
  const fs::path to_dir = TRY(snapshot_dir(*this, to));

  CheckpointDiff diff{from_checkpoint_id, to_checkpoint_id, {}};
  // Equal refs name one tree, so the diff is empty; both snapshots were still required to exist
  // above.
  if (from.file_tree_ref == to.file_tree_ref) return diff;

  std::vector<std::string> paths;
  TRYV(collect_files(from_dir, from_dir, paths));
  // Both walks append to one list; a path in both trees appears twice until the unique below.
  TRYV(collect_files(to_dir, to_dir, paths));
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return detail::member_order_less(a, b);
  });
  // unique drops only neighbours, which the sort has made of every repeated path.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  auto from_root = base::open_dir(from_dir);
  if (!from_root) return std::unexpected(VersioningError::io(std::move(from_root).error()));
  auto to_root = base::open_dir(to_dir);
  if (!to_root) return std::unexpected(VersioningError::io(std::move(to_root).error()));

  // Paths are independent; a few threads compare them. The lowest failing path's error is the
  // one reported, as a walk in order would.
  std::vector<std::optional<FileDiff>> found(paths.size());
  TRYV(detail::parallel_for(
      paths.size(), [] { return CompareBuffers{}; },
      [&](CompareBuffers& buffers, std::size_t i) -> VResult<void> {
        const std::string& rel = paths[i];
        // The file of modes at the root and anything under a folder of that name are bookkeeping,
        // not members.
        if (rel == ".vandrels" || rel.starts_with(".vandrels/")) return {};
        DiffSide before = TRY(read_diff_side(from_root->get(), from_dir, rel));
        DiffSide after = TRY(read_diff_side(to_root->get(), to_dir, rel));
        if (!before.exists && !after.exists) return {};
        // Unequal sizes already differ, so bytes are compared only when sizes match.
        if (before.exists && after.exists && before.size == after.size &&
            TRY(files_equal_by_chunks(before, after, buffers, from_dir / rel, to_dir / rel)))
          return {};
        const std::string before_bytes = TRY(read_diff_side_bytes(before, from_dir / rel));
        const std::string after_bytes = TRY(read_diff_side_bytes(after, to_dir / rel));
        std::string text = TRY(path_to_diff_rel_path(rel));
        found[i] = FileDiff{std::move(text), bounded_lossy_text_preview(before_bytes),
                            bounded_lossy_text_preview(after_bytes), before.exists, after.exists};
        return {};
      }));
  // Collected in index order, which is member order; unchanged paths left their slot empty.
  for (auto& file : found)
    if (file) diff.files.push_back(std::move(*file));
  return diff;
}

}  // namespace vandrels::versioning
