#pragma once
// Unpacks a gzip-compressed tar archive into a fresh folder. Only folders and regular files are
// made: links, devices, FIFOs and any other kind of entry are refused, and so are names that are
// absolute, contain "..", "." or empty components, backslashes, ".git" or ".vandrels"
// components (base/path_rules.hpp), or would land outside the folder. Files keep their permission bits without set-id or sticky bits; folders are 0755. The
// bytes written and the number of entries are bounded.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "self_update/error.hpp"

namespace vandrels::desktop::self_update {

struct UnpackLimits {
  std::uint64_t max_bytes = 4ull << 30;   // the sum of the file sizes
  std::uint64_t max_entries = 200'000;
};

// dest must be an existing empty folder that only this process writes to. On failure what was
// unpacked stays for the caller to remove.
std::expected<void, UpdateError> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                               const UnpackLimits& limits = {});

}  // namespace vandrels::desktop::self_update
