#pragma once
// The two things the store asks of libgit2: its bare repository, and the hardened
// (collision-detecting) SHA-1 in the form of git blob ids. git2.h stays in git.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

using BlobId = std::array<std::uint8_t, 20>;

// Creates a bare repository at git_dir when nothing is there, otherwise opens what is there as
// one; then checks that the repository's own folder is a folder.
VResult<void> init_or_open_bare_repository(const std::filesystem::path& git_dir);

// SHA-1 of "blob <size>\0" followed by the bytes.
VResult<BlobId> blob_id_of_bytes(const void* data, std::size_t size);

// The same for the whole content of an open regular file, streamed by libgit2. The file is
// reached through /proc/self/fd, so it is exactly the file the caller opened. `what` names it
// in errors.
VResult<BlobId> blob_id_of_fd(int fd, std::string_view what);

}  // namespace vandrels::versioning::detail
