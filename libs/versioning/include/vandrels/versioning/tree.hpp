#pragma once
// Which entries of a folder make up its content, the one text that names that content (the
// file-tree reference), and the copy that keeps it.
//
// Members of a tree are its regular files at any depth, found without following symbolic
// links. Entries named ".vandrels" (with everything below them), symbolic links, sockets,
// FIFOs and devices are not members; folders are not members either, so empty folders,
// permissions, owners and times never change the reference.
//
// The reference is "vtree-sha1-" and 40 lower-case hexadecimal digits. The digest is taken with
// libgit2's hardened SHA-1 (the collision-detecting one git uses) over one frame per member, in
// member order:
//
//     u64 big-endian byte length of the path | the path's raw bytes | the git blob id of the
//     content (SHA-1 of "blob <decimal size>\0" + content, 20 bytes)
//
// and the whole sequence of frames is hashed the way git hashes a blob. Every frame states its
// own lengths, so no two different trees give the same byte stream (a file's content can never
// pass for a file boundary). Paths are hashed as the raw bytes the file system holds; two
// names that differ only in invalid UTF-8 stay two names. Changing this layout changes every
// reference ever stored, so it is frozen together with the "vtree" word.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning {

inline constexpr std::string_view kFileTreeRefPrefix = "vtree-sha1-";

// The reference of the tree at root. Every member file is read; one that cannot be opened or
// read fails the call (Io), nothing is skipped. Files are streamed, so memory grows with the
// number of members, not with their sizes. Large trees are hashed on several threads.
VResult<std::string> hash_tree(const std::filesystem::path& root);

// Appends to list the member paths of the subtree at dir, relative to root ("docs/a.txt"), in
// member order: compared component by component as raw bytes, so "a/b" comes before "a.txt".
// The paths are raw file-system bytes: code that turns one into text for a record or a
// message must refuse (not repair) a path that is not valid UTF-8.
VResult<void> collect_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                            std::vector<std::string>& list);

// Copies the folders (empty ones too) and member files of source into destination, which is
// created with its missing parents. Files keep their permission bits (set-user-id and
// set-group-id are dropped) and are cloned (reflink) or copied in the kernel where the file
// system allows; a file already at the destination is replaced. Folders get default
// permissions. Symbolic links, special files and ".vandrels" entries are not copied. The first
// failure ends the copy and leaves what was copied.
VResult<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// The permission bits the file rel of the snapshot folder had in its tree, given the bits the
// snapshot's file itself has (own_mode). Snapshots that share their contents keep their files
// read-only and the bits beside the tree; for a snapshot of copies the answer is own_mode.
VResult<std::uint32_t> snapshot_file_mode(const std::filesystem::path& snapshot, const std::string& rel,
                                          std::uint32_t own_mode);

// Accepts a reference read from elsewhere only if it is one plain path segment: not empty, not
// "." or "..", without "/", "\" or NUL. It checks neither the prefix nor the digits.
// Fails with InvalidLayout "invalid file tree ref: <reference>".
VResult<void> validate_file_tree_ref(std::string_view reference);

}  // namespace vandrels::versioning
