#include "git.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <string>

namespace vandrels::versioning::detail {

namespace {

// libgit2 needs its global state set up once per process; it is never torn down because other
// threads may be hashing at any time.
void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string last_error_text() {
  const git_error* error = git_error_last();
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

int last_error_class() {
  const git_error* error = git_error_last();
  return error ? error->klass : GIT_ERROR_NONE;
}

BlobId to_blob_id(const git_oid& oid) {
  BlobId id{};
  std::memcpy(id.data(), oid.id, id.size());
  return id;
}

struct RepositoryCloser {
  git_repository* repo = nullptr;
  ~RepositoryCloser() { git_repository_free(repo); }
};

}  // namespace

VResult<void> init_or_open_bare_repository(const std::filesystem::path& git_dir) {
  ensure_libgit2();
  RepositoryCloser holder;
  struct stat st {};
  if (::stat(git_dir.c_str(), &st) != 0) {
    if (git_repository_init(&holder.repo, git_dir.c_str(), 1) != 0)
      return std::unexpected(VersioningError::git_init(last_error_text()));
  } else if (git_repository_open_bare(&holder.repo, git_dir.c_str()) != 0) {
    return std::unexpected(VersioningError::git_open(last_error_text()));
  }
  const char* own = git_repository_path(holder.repo);
  struct stat own_st {};
  if (own == nullptr || ::stat(own, &own_st) != 0 || !S_ISDIR(own_st.st_mode))
    return std::unexpected(
        VersioningError::invalid_layout(fmt::format("libgit2 store is not a directory: {}", own ? own : "")));
  return {};
}

VResult<BlobId> blob_id_of_bytes(const void* data, std::size_t size) {
  ensure_libgit2();
  git_oid oid;
  if (git_odb_hash(&oid, data, size, GIT_OBJECT_BLOB) != 0)
    return std::unexpected(VersioningError::git_hash(last_error_text()));
  return to_blob_id(oid);
}

VResult<BlobId> blob_id_of_fd(int fd, std::string_view what) {
  ensure_libgit2();
  git_oid oid;
  std::string proc = fmt::format("/proc/self/fd/{}", fd);
  if (git_odb_hashfile(&oid, proc.c_str(), GIT_OBJECT_BLOB) != 0) {
    // Reading trouble is the file system's; anything else (a detected collision) the hasher's.
    if (last_error_class() == GIT_ERROR_OS)
      return std::unexpected(VersioningError::io(fmt::format("hash {}: {}", what, last_error_text()), EIO));
    return std::unexpected(VersioningError::git_hash(fmt::format("{}: {}", what, last_error_text())));
  }
  return to_blob_id(oid);
}

}  // namespace vandrels::versioning::detail
