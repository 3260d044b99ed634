/*
 * Bridges the store to libgit2: it creates or opens a bare repository and checks that the
 * repository's own path is a directory, and it computes git blob ids of a byte buffer or of an
 * open file. Each function calls git::initialize() first and turns a nonzero libgit2 result into a
 * VersioningError carrying git::last_error_message(). A successful hash is copied byte for byte
 * out of git_oid into a 20-byte BlobId.
 */
#include "git.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string>

#include "vandrels/git/libgit2.hpp"

namespace vandrels::versioning::detail {

namespace {

int last_error_class() {
  const git_error* error = git_error_last();
  // A null last error, meaning none was recorded, is reported as GIT_ERROR_NONE.
  return error ? error->klass : GIT_ERROR_NONE;
}

BlobId to_blob_id(const git_oid& oid) {
  BlobId id{};
  std::memcpy(id.data(), oid.id, id.size());
  return id;
}

}  // namespace

VResult<void> init_or_open_bare_repository(const std::filesystem::path& git_dir) {
  git::initialize();
  struct stat st {};
  // Any failing stat counts as missing and leads to git_repository_init with bare set to 1;
  // otherwise the path is opened as a bare repository.
  const bool missing = ::stat(git_dir.c_str(), &st) != 0;
  git_repository* raw = nullptr;
  const int rc = missing ? git_repository_init(&raw, git_dir.c_str(), 1) : git_repository_open_bare(&raw, git_dir.c_str());
  const git::Repository repo(raw);
  if (rc != 0)
    return std::unexpected(missing ? VersioningError::git_init(git::last_error_message())
                                   : VersioningError::git_open(git::last_error_message()));
  const char* own = git_repository_path(repo.get());
  struct stat own_st {};
  if (own == nullptr || ::stat(own, &own_st) != 0 || !S_ISDIR(own_st.st_mode))
    return std::unexpected(
        VersioningError::invalid_layout(fmt::format("libgit2 store is not a directory: {}", own ? own : "")));
  return {};
}

VResult<BlobId> blob_id_of_bytes(const void* data, std::size_t size) {
  git::initialize();
  git_oid oid;
  if (git_odb_hash(&oid, data, size, GIT_OBJECT_BLOB) != 0)
    return std::unexpected(VersioningError::git_hash(git::last_error_message()));
  return to_blob_id(oid);
}

VResult<BlobId> blob_id_of_fd(int fd, std::string_view what) {
  git::initialize();
  git_oid oid;
  std::string proc = fmt::format("/proc/self/fd/{}", fd);
  if (git_odb_hashfile(&oid, proc.c_str(), GIT_OBJECT_BLOB) != 0) {
    // Reading trouble is the file system's; anything else (a detected collision) the hasher's.
    if (last_error_class() == GIT_ERROR_OS)
      return std::unexpected(VersioningError::io(fmt::format("hash {}: {}", what, git::last_error_message()), EIO));
    return std::unexpected(VersioningError::git_hash(fmt::format("{}: {}", what, git::last_error_message())));
  }
  return to_blob_id(oid);
}

}  // namespace vandrels::versioning::detail
