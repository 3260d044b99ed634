#pragma once
// File-system and text helpers shared by the store's source files.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "vandrels/base/fault.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning {
// The seam through which tests fail the store's file-system calls.
namespace fault = base::fault;
}  // namespace vandrels::versioning

namespace vandrels::versioning::detail {

// Our own folder, at the root of a workspace and wherever else it stands: never a member of a
// tree, never looked into by a restore.
inline constexpr std::string_view kHiddenName = ".vandrels";

// Io error "<step> <what>: <system text>", with what shown printable.
VersioningError io_error(std::string_view step, std::string_view what, int err);

// Opens root_fd/rel without following a symbolic link at any component and without leaving
// root (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; a component-wise O_NOFOLLOW walk
// where the kernel lacks it). rel uses "/" between plain names.
VResult<base::Fd> open_beneath(int root_fd, const std::string& rel, int flags, mode_t mode = 0);

// A folder and its missing parents; an existing folder costs one stat.
VResult<void> ensure_dir(const std::filesystem::path& path);

// Text for messages: invalid UTF-8 sequences shown as U+FFFD, so an error text stays valid
// UTF-8 whatever bytes a name held. Never used for anything that is stored or compared.
std::string printable(std::string_view bytes);

// "a/b" before "a.txt": paths compared component by component as raw bytes, that is with "/"
// below every other byte.
bool member_order_less(std::string_view a, std::string_view b);

// The folder part of a "/"-joined relative path ("" for a name at the top) and its last name.
inline std::string parent_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}
inline std::string name_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Writes all of bytes, retrying short writes and EINTR.
VResult<void> write_all(int fd, std::string_view bytes, std::string_view what);

// Syncs the folder at path (to make a rename or a new entry in it durable).
VResult<void> sync_dir(const std::filesystem::path& path);

}  // namespace vandrels::versioning::detail
