#pragma once
// What a checkpoint cannot bring back, and how a restore keeps it: symbolic links (dangling ones
// too), FIFOs, sockets, devices, folders named ".vandrels" at any depth, and folders without a
// regular file anywhere below them (snapshots of equal content are shared, so an empty folder is
// not reliably in one). A restore carries these over from the old tree into the restored one at
// their paths, unless the restored tree holds a file or a folder at that very path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

struct KeptEntry {
  enum class Kind : std::uint8_t { other, hidden, empty_dir };  // other: a link or a special file
  std::string path;  // relative, "/" between components
  Kind kind = Kind::other;
  std::uint32_t mode = 0;  // permission bits (folders are made with them)
};

// The entries of the tree at root that no checkpoint holds, parents before their contents.
// A missing root holds none.
VResult<std::vector<KeptEntry>> kept_entries(const std::filesystem::path& root);

// Refuses (InvalidLayout "restore would drop <path>: the checkpoint holds a file at <folder>")
// when an entry other than an empty folder could not stand below the tree at restored, because
// a folder above it is a file there. Touches nothing.
VResult<void> check_keepable(const std::vector<KeptEntry>& entries, const std::filesystem::path& restored);

// Moves the kept entries of from into to (each by one rename; empty folders are made anew, and
// so are missing folders above an entry, with the old folders' permission bits). An entry whose
// place in to is taken or lies below something that is not a folder stays in from, and its path
// is answered; a link or special file whose place holds a file or a folder of the restored tree
// is dropped with from. The first failing move ends the call with its error; what was moved
// stays moved, so calling it again finishes the job.
VResult<std::vector<std::string>> carry_kept(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vandrels::versioning::detail
