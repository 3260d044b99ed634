/*
 * Walks a source folder depth first in byte order and hands each file to an `Accumulator`, and
 * computes the fingerprints used to compare a source before and after it is read. `visit` and
 * `collect_folder_fingerprints` both read each folder's sorted names and inspect every entry with
 * `lstat`, so links are seen as links and never followed. During the import, regular files are
 * read as ZIP archives, skipped or streamed depending on their relative path. Fingerprints keep
 * size, modification time and a streamed content key for each regular file. Both walks stop when
 * folders nest deeper than `kMaxFolderDepth`.
 */
#include "vandrels/import/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/import/zip.hpp"

namespace vandrels::import {

namespace fs = std::filesystem;

namespace {

// Deeper export folders are refused rather than walked by a deep recursion.
constexpr int kMaxFolderDepth = 512;

// The system's text for an errno value, appended to a context prefix by `internal`.
std::string os_text(int err) { return std::generic_category().message(err); }
std::unexpected<ImportError> internal(std::string_view prefix, int err) {
  return std::unexpected(ImportError::internal(std::string(prefix) + os_text(err)));
}

// `errno` is cleared before each `readdir`, because a null return means the end of the folder when
// `errno` is still 0 and an error otherwise.
ImportResult<std::vector<fs::path>> read_sorted_dir_entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return internal("read source: ", errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved before `closedir`, which may change `errno`.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return internal("read source entry: ", err);
  // `std::string` compares characters as unsigned bytes, so the order is the byte order of the
  // names.
  std::sort(names.begin(), names.end());
  std::vector<fs::path> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(folder / name);
  return paths;
}

ImportResult<base::Fd> open_source_file(const fs::path& path, std::string_view prefix) {
  // O_NOFOLLOW makes the open fail if a link has replaced the file since `lstat` saw it.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return internal(prefix, errno);
  return fd;
}

// The content key of the rest of a descriptor, read in pieces.
ImportResult<std::string> stream_content_key(int fd, std::string_view prefix) {
  std::uint64_t length = 0;
  std::uint64_t fnv = base::kFnv1a64OffsetBasis;
  std::string buffer(1 << 20, '\0');
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return internal(prefix, errno);
    if (n == 0) break;
    // The hash state is carried across pieces and the length adds up bytes actually read, so the
    // key describes everything from the descriptor's offset to its end.
    fnv = base::fnv1a64(std::string_view(buffer.data(), static_cast<std::size_t>(n)), fnv);
    length += static_cast<std::uint64_t>(n);
  }
  return content_hash(length, fnv);
}

// Seconds scaled to nanoseconds plus the nanosecond part: 2 s and 5 ns give 2000000005.
std::int64_t modified_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

ImportResult<void> visit(const fs::path& root, const fs::path& folder, Accumulator& accumulator, const WalkHooks& hooks,
                         int depth) {
  // The root is depth 1, so the 513th level of nesting is refused before its folder is read.
  if (depth > kMaxFolderDepth) return std::unexpected(ImportError::internal("read source: folders nested too deep"));
  for (const fs::path& path : TRY(read_sorted_dir_entries(folder))) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return internal("inspect source: ", errno);
    if (S_ISDIR(st.st_mode)) {
      TRYV(visit(root, path, accumulator, hooks, depth + 1));
    } else if (S_ISREG(st.st_mode)) {
      const std::string rel = TRY(import_rel_path_from_fs(root, path));
      base::Fd fd = TRY(open_source_file(path, "read source file: "));
      // The ZIP test comes first, because `skip_reason` would call a ".zip" name unrecognized; the
      // archive's relative path becomes the prefix of its members.
      if (is_zip_path(rel)) {
        TRYV(import_zip_descriptor(fd.get(), rel, accumulator, "read source file: "));
      } else if (auto reason = skip_reason(rel)) {
        // The skipped size comes from `lstat`, so the file's contents are never read.
        accumulator.skip(rel, *reason, static_cast<std::uint64_t>(st.st_size));
      } else {
        TRYV(accumulator.import_stream(rel, fd.get()));
      }
      // Runs for every regular file, whether it was read as an archive, skipped or imported, and
      // only after its handling succeeded.
      if (hooks.after_file) hooks.after_file(path);
    } else if (S_ISLNK(st.st_mode)) {
      // Links are recorded with length 0; sockets, pipes and devices get no entry at all.
      accumulator.skip(TRY(import_rel_path_from_fs(root, path)), "symlink_omitted", 0);
    }
  }
  return {};
}

ImportResult<void> collect_folder_fingerprints(const fs::path& root, const fs::path& folder, SourceFingerprints& map,
                                               int depth) {
  if (depth > kMaxFolderDepth) return std::unexpected(ImportError::internal("read source: folders nested too deep"));
  for (const fs::path& path : TRY(read_sorted_dir_entries(folder))) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return internal("inspect source: ", errno);
    if (S_ISDIR(st.st_mode)) {
      TRYV(collect_folder_fingerprints(root, path, map, depth + 1));
    } else if (S_ISREG(st.st_mode)) {
      std::string name = TRY(import_rel_path_from_fs(root, path));
      base::Fd fd = TRY(open_source_file(path, "read source file: "));
      std::string key = TRY(stream_content_key(fd.get(), "read source file: "));
      // Keyed by relative path; the same rules as the import apply, so a name the import would
      // refuse fails here too.
      map[std::move(name)] = SourceFingerprint{static_cast<std::uint64_t>(st.st_size), modified_ns(st), std::move(key)};
    }
  }
  return {};
}

}  // namespace

ImportResult<std::string> import_rel_path_from_fs(const fs::path& root, const fs::path& path) {
  // Computed purely from the two paths without touching the disk: a path outside root starts with
  // "..", and root itself gives ".", which validation then refuses.
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::unexpected(ImportError::forbidden());
  std::string text = base::utf8_lossy(rel.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  TRYV(validate_import_relative_path(text));
  return text;
}

ImportResult<void> import_folder(const fs::path& root, Accumulator& accumulator, const WalkHooks& hooks) {
  // The root counts as depth 1, matching the limit check in `visit`.
  return visit(root, root, accumulator, hooks, 1);
}

ImportResult<void> import_zip_file(const fs::path& file, Accumulator& accumulator) {
  base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return internal("read RA-Micro ZIP: ", errno);
  return import_zip_descriptor(fd.get(), "", accumulator, "read RA-Micro ZIP: ");
}

ImportResult<SourceFingerprints> source_fingerprints(const fs::path& source, SourceKind kind) {
  SourceFingerprints map;
  if (kind == SourceKind::folder) {
    TRYV(collect_folder_fingerprints(source, source, map, 1));
    return map;
  }
  struct stat st {};
  // `stat` follows links and any failure to stat is reported as NotFound; the size and time are
  // taken before the contents are hashed.
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(ImportError::not_found());
  base::Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return internal("read source ZIP: ", errno);
  std::string key = TRY(stream_content_key(fd.get(), "read source ZIP: "));
  const std::string last = source.filename().native();
  // Keyed by the file's own name, or "source.zip" when that name is not valid UTF-8.
  map[base::is_valid_utf8(last) ? last : "source.zip"] =
      SourceFingerprint{static_cast<std::uint64_t>(st.st_size), modified_ns(st), std::move(key)};
  return map;
}

}  // namespace vandrels::import
